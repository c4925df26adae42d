// The DOS command-tail splitter: the argument list the start-up hands to the entry routine.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../../platform/portable/command_tail.h"

namespace {

struct split_result {
    int count;
    std::vector<std::string> arguments; // without the program's name
    bool name_first;
    bool null_last;
};

// Runs the splitter with storage of exactly the given sizes on the heap, so that the
// sanitizer catches a write one byte past either.
split_result split(const std::string &tail, size_t length, size_t text_size, size_t slots)
{
    static const char name[] = "C:\\KESPA.COM";
    std::unique_ptr<char[]> text(new char[text_size == 0 ? 1 : text_size]);
    std::unique_ptr<char *[]> arguments(new char *[slots == 0 ? 1 : slots]);
    split_result result{};
    result.count = split_command_tail(tail.data(), length, name, text_size == 0 ? nullptr : text.get(),
                                      text_size, arguments.get(), slots);
    if (result.count == 0)
        return result;
    result.name_first = arguments[0] == name;
    result.null_last = arguments[static_cast<size_t>(result.count)] == nullptr;
    for (int i = 1; i < result.count; ++i)
        result.arguments.emplace_back(arguments[static_cast<size_t>(i)]);
    return result;
}

split_result split(const std::string &tail)
{
    return split(tail, tail.size(), command_tail_text_size, command_tail_argument_slots);
}

struct tail_case {
    const char *label;
    std::string tail;
    std::vector<std::string> expected;
};

const tail_case tail_cases[] = {
    {"empty", "", {}},
    {"blanks only", " \t  \t", {}},
    {"one", " 10", {"10"}},
    {"runs of blanks", "  10 \t\t 20   ", {"10", "20"}},
    {"tab after the name", "\t10", {"10"}},
    {"quoted blanks stay", " \"10 20\"", {"10 20"}},
    {"quoted tab stays", " \" \t7\"", {" \t7"}},
    {"empty quotes count", " \"\"", {""}},
    {"two empty arguments", " \"\" \"\"", {"", ""}},
    {"quotes inside a word", " 1\"4 5\"6", {"14 56"}},
    {"quotes next to a word", " x\"\" \"\"y", {"x", "y"}},
    {"unclosed quote runs to the end", " \"5 6\t", {"5 6\t"}},
    {"lone quote is an empty argument", " 9 \"", {"9", ""}},
    {"carriage return ends the tail", " 10\r20", {"10"}},
    {"other bytes taken as they are", " -+/\x01\xff", {"-+/\x01\xff"}},
};

TEST(command_tail, splits_as_typed_at_the_prompt)
{
    for (const tail_case &c : tail_cases) {
        split_result result = split(c.tail);
        EXPECT_EQ(result.arguments, c.expected) << c.label;
        EXPECT_EQ(result.count, static_cast<int>(c.expected.size()) + 1) << c.label;
        EXPECT_TRUE(result.name_first) << c.label;
        EXPECT_TRUE(result.null_last) << c.label;
    }
}

TEST(command_tail, reads_only_the_counted_bytes)
{
    EXPECT_EQ(split(" 10 20", 3, 128, 66).arguments, std::vector<std::string>{"10"});
    EXPECT_EQ(split(" 10 20", 0, 128, 66).arguments, std::vector<std::string>{});

    // A length byte above 127 is taken as 127.
    std::string long_tail(127, 'a');
    long_tail += " b";
    split_result result = split(long_tail, 200, 256, 66);
    EXPECT_EQ(result.arguments, std::vector<std::string>{std::string(127, 'a')});
}

// The worst tails for each limit fit the documented storage whole.
TEST(command_tail, documented_storage_holds_every_tail)
{
    std::string many_words;
    while (many_words.size() + 2 <= command_tail_limit)
        many_words += " a";
    std::string many_empty;
    while (many_empty.size() + 3 <= command_tail_limit)
        many_empty += " \"\"";
    std::string alternating = "a";
    while (alternating.size() + 2 <= command_tail_limit)
        alternating += " a";

    EXPECT_EQ(split(many_words).count, 64);
    EXPECT_EQ(split(many_empty).count, 43);
    EXPECT_EQ(split(alternating).count, 65);
    EXPECT_EQ(split(std::string(127, 'x')).arguments, std::vector<std::string>{std::string(127, 'x')});
    EXPECT_EQ(split(std::string(127, '"')).arguments, std::vector<std::string>{""});
}

// Too little storage drops whole arguments from the end, and writes nothing past it.
TEST(command_tail, small_storage_drops_whole_arguments)
{
    const std::string tail = " a bb \"\" ccc";
    const std::vector<std::string> all = {"a", "bb", "", "ccc"};
    for (size_t text_size = 0; text_size <= 12; ++text_size) {
        for (size_t slots = 0; slots <= 7; ++slots) {
            split_result result = split(tail, tail.size(), text_size, slots);
            if (slots < 2) {
                EXPECT_EQ(result.count, 0);
                continue;
            }
            ASSERT_LE(result.arguments.size(), all.size());
            std::vector<std::string> prefix(all.begin(), all.begin() + static_cast<long>(result.arguments.size()));
            EXPECT_EQ(result.arguments, prefix) << text_size << " " << slots;
            EXPECT_TRUE(result.null_last);
            size_t needed = 0;
            for (const std::string &argument : result.arguments)
                needed += argument.size() + 1;
            EXPECT_LE(needed, text_size);
            bool room_for_next = result.arguments.size() < all.size() &&
                                 needed + all[result.arguments.size()].size() + 1 <= text_size &&
                                 result.arguments.size() + 3 <= slots;
            EXPECT_FALSE(room_for_next) << "an argument that fits was dropped";
        }
    }
}

// Any bytes at all: nothing overflows the documented storage and nothing is dropped.
// (No zero byte here: it is copied like any other, but then ends the argument's text.)
TEST(command_tail, random_tails_stay_in_bounds)
{
    const char alphabet[] = {' ', '\t', '"', 'a', '7', '\r', '\x01', '\xff'};
    std::mt19937 random(1234);
    for (int round = 0; round < 20000; ++round) {
        size_t length = random() % (command_tail_limit + 1);
        std::string tail(length, ' ');
        for (char &c : tail)
            c = alphabet[random() % sizeof alphabet];
        split_result result = split(tail);
        ASSERT_GE(result.count, 1);
        ASSERT_TRUE(result.null_last);
        // Everything after the last argument is blank or cut off by a carriage return.
        size_t carriage = tail.find('\r');
        std::string kept = tail.substr(0, carriage);
        size_t visible = 0;
        for (const std::string &argument : result.arguments)
            visible += argument.size();
        size_t countable = 0;
        for (char c : kept)
            countable += c != ' ' && c != '\t' && c != '"';
        ASSERT_LE(visible, kept.size());
        // Blanks inside quotes are kept too, so at least every plain byte is there.
        ASSERT_GE(visible, countable) << "bytes were lost";
    }
}

} // namespace
