// ZqString beside std::string on the same inputs: copying (a shared block against a deep copy),
// appending many short pieces, and comparing texts that differ only in case.

#include <benchmark/benchmark.h>
#include <strings.h>

#include <string>

#include "ZqString.h"

namespace {

// Cycles through the alphabet: a length of 28 gives 'a' to 'z' followed by "ab".
std::string makeText(size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    return text;
}

// Works on its own copy, so the caller keeps the lower-case text. 'c' becomes 'c' - 'a' + 'A',
// which is 'C'; characters outside 'a' to 'z' stay as they are.
std::string upperCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

void zqStringCopy(benchmark::State& state) {
    const ZqString source(makeText(static_cast<size_t>(state.range(0))).c_str());
    for (auto _ : state) {
        // The copy dies at the end of each iteration, so its destruction is part of the measured
        // time.
        ZqString copy(source);
        benchmark::DoNotOptimize(copy.text());
    }
}

void stdStringCopy(benchmark::State& state) {
    const std::string source = makeText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::string copy(source);
        benchmark::DoNotOptimize(copy.data());
    }
}

constexpr const char* kPiece = "path/segment/01/";  // 16 bytes

void zqStringAppend(benchmark::State& state) {
    for (auto _ : state) {
        // Starts empty in each iteration, so the cost of growing the text is measured too.
        ZqString text;
        for (int64_t i = 0; i < state.range(0); ++i) {
            text.append(kPiece);
        }
        benchmark::DoNotOptimize(text.text());
    }
}

void stdStringAppend(benchmark::State& state) {
    for (auto _ : state) {
        std::string text;
        for (int64_t i = 0; i < state.range(0); ++i) {
            text += kPiece;
        }
        benchmark::DoNotOptimize(text.data());
    }
}

void zqStringCompareFolding(benchmark::State& state) {
    const std::string lower = makeText(static_cast<size_t>(state.range(0)));
    const ZqString a(lower.c_str());
    // The same letters in the other case: with case folded no position differs, so a mismatch
    // cannot end the compare early.
    const ZqString b(upperCase(lower).c_str());
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.compare(b, 0, 0, true));
    }
}

// The C library's ASCII-only folding compare, the nearest peer on the same input.
void strcasecmpFolding(benchmark::State& state) {
    const std::string a = makeText(static_cast<size_t>(state.range(0)));
    const std::string b = upperCase(a);
    for (auto _ : state) {
        benchmark::DoNotOptimize(strcasecmp(a.c_str(), b.c_str()));
    }
}

}  // namespace

// Common std::string implementations hold 8 characters inline, while 64 and 4096 need a heap
// block.
BENCHMARK(zqStringCopy)->Arg(8)->Arg(64)->Arg(4096);
BENCHMARK(stdStringCopy)->Arg(8)->Arg(64)->Arg(4096);
// With 16-byte pieces, 16 appends make 256 bytes and 1024 make 16384.
BENCHMARK(zqStringAppend)->Arg(16)->Arg(1024);
BENCHMARK(stdStringAppend)->Arg(16)->Arg(1024);
BENCHMARK(zqStringCompareFolding)->Arg(16)->Arg(256);
BENCHMARK(strcasecmpFolding)->Arg(16)->Arg(256);
