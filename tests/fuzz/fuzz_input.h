// Reading a fuzzer's input as a stream of small fields. Past the end every field reads as
// zero, so that any input, the empty one included, decodes to something.
#ifndef KESPA_TESTS_FUZZ_INPUT_H
#define KESPA_TESTS_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

struct fuzz_input {
    const uint8_t *data;
    size_t size;
    size_t at;
};

inline uint8_t take_byte(fuzz_input *in)
{
    return in->at < in->size ? in->data[in->at++] : 0;
}

inline uint16_t take_u16(fuzz_input *in)
{
    uint16_t low = take_byte(in);
    return static_cast<uint16_t>(low | take_byte(in) << 8);
}

inline uint32_t take_u32(fuzz_input *in)
{
    uint32_t low = take_u16(in);
    return low | static_cast<uint32_t>(take_u16(in)) << 16;
}

// A length byte (taken modulo longest + 1) and that many bytes, cut at a zero byte, as a
// C string would be.
inline std::string take_text(fuzz_input *in, size_t longest)
{
    size_t length = take_byte(in) % (longest + 1);
    std::string text;
    for (size_t i = 0; i < length && in->at < in->size; ++i)
        text.push_back(static_cast<char>(in->data[in->at++]));
    return text.substr(0, text.find('\0'));
}

inline std::string take_rest(fuzz_input *in)
{
    std::string text(reinterpret_cast<const char *>(in->data + in->at), in->size - in->at);
    in->at = in->size;
    return text;
}

#endif
