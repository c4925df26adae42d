// The program's message texts as the tests spell them, byte for byte: what the app passes to
// console_print, which the Linux program writes as they stand (LF line ends).
#ifndef KESPA_TESTS_MESSAGES_H
#define KESPA_TESTS_MESSAGES_H

#include <cstdio>
#include <string>

namespace messages {

inline const char usage_line[] = "\nCommand Line Error: \n";
inline const char usage_format[] = "Format: KESPA <secs>  i.e KESPA 10";
inline const char clamp_notice[] = "\nDelay Value greater than 255, truncating to 255 seconds.\n";
inline const char banner[] = "\nWatch Dog Timer Tickle Test\n";
inline const char reboot_prefix[] = "\nSystem will REBOOT in ";
inline const char waiting_heading[] = "Waiting 5 more seconds:\n";

// The timed lines: prefix, HH:MM:SS, and "\n" (start, failure) or "\r" (the clock lines).
inline const char start_prefix[] = "\nStart Time   ";
inline const char tick_prefix[] = "Tickling WDT ";
inline const char failure_prefix[] = "WDT FAILED   ";
inline const char wait_prefix[] = "             ";

// "\nSystem will REBOOT in 05 seconds": at least two digits.
inline std::string reboot_notice(int delay)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s%02d seconds", reboot_prefix, delay);
    return text;
}

// The refused arming, with the carry the service left.
inline std::string refusal(unsigned carry)
{
    char text[64];
    std::snprintf(text, sizeof text, "\nINT 15 function C3 01 failed CF = %x\n", carry);
    return text;
}

// The reason line after a refusal, as a regular expression without groups: the detail on
// a line of its own where the whole would pass 80 columns.
inline const char reason_pattern[] = "AH = [0-9A-F]{2}h: [^\r\n]*\n(?:          [^\r\n]*\n)?";

// What a refused run writes after the clear, to its end, as a regular expression (the texts
// hold no special characters): time is the pattern of one HH:MM:SS, in a group of its own.
inline std::string refused_run_pattern(int delay, const std::string &time)
{
    return banner + reboot_notice(delay) + start_prefix + time + "\n" + refusal(1) +
           reason_pattern + "(" + tick_prefix + time + "\r)+" + failure_prefix + time + "\n" +
           waiting_heading + "(" + wait_prefix + time + "\r)+";
}

// One HH:MM:SS as the program shows it, as a regular expression in a group of its own.
inline const char time_pattern[] = "([0-2][0-9]:[0-5][0-9]:[0-5][0-9])";

// Seconds since midnight of an "HH:MM:SS".
inline int seconds_of(const std::string &hh_mm_ss)
{
    return std::stoi(hh_mm_ss.substr(0, 2)) * 3600 + std::stoi(hh_mm_ss.substr(3, 2)) * 60 +
           std::stoi(hh_mm_ss.substr(6, 2));
}

// Seconds from one shown time of day to a later one, across midnight too.
inline int seconds_between(const std::string &earlier, const std::string &later)
{
    return (seconds_of(later) - seconds_of(earlier) + 86400) % 86400;
}

} // namespace messages

#endif
