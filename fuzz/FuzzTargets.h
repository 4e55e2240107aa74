#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Entry points shared by the libFuzzer programs and the regression test that
// replays kept inputs. Each takes untrusted bytes, runs them through the real
// code and checks what must hold for any input; a broken rule aborts with a
// message on stderr, as libFuzzer expects of a crash.
namespace murmelode::fuzz {

// "recording.json": decode, then write and read back.
void recordingJson(const std::uint8_t* data, std::size_t size);
// "transcript.json": decode, render, then write and read back.
void transcriptJson(const std::uint8_t* data, std::size_t size);
// The successful answers of the four cloud providers, turned into segments.
void elevenLabsAnswer(const std::uint8_t* data, std::size_t size);
void assemblyAIAnswer(const std::uint8_t* data, std::size_t size);
void openAIAnswer(const std::uint8_t* data, std::size_t size);
void deepgramAnswer(const std::uint8_t* data, std::size_t size);
// The message of an error answer. The first byte sets the length of an API key
// taken from the bytes that follow; the rest is the answer's body.
void httpErrorAnswer(const std::uint8_t* data, std::size_t size);

struct Target {
    const char* name;  // also the folder name under fuzz/corpus and fuzz/regressions
    void (*run)(const std::uint8_t*, std::size_t);
};

std::span<const Target> targets();

}  // namespace murmelode::fuzz
