#pragma once

#include <iostream>
#include <streambuf>

namespace test_support {

// A stream buffer that takes every character and keeps none. It holds no
// state, so threads may write through it at once.
class DiscardingBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Standard output is silenced while this lives, for every thread: set it up
// before the threads that print start, and end it after they have ended.
class QuietOutput {
public:
    QuietOutput() : old_(std::cout.rdbuf(&discard_)) {}
    ~QuietOutput() { std::cout.rdbuf(old_); }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    DiscardingBuffer discard_;
    std::streambuf* old_;
};

}  // namespace test_support
