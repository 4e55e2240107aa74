/*
 * Builds, joins, reads and writes small WAV files for the audio tests. The samples are held in
 * memory as one interleaved list, and the header is worked out from the fields on writing.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmelode::test {

// 16-bit PCM WAV files, read and written whole.
struct WavFile {
    int sampleRate = 16000;
    int channels = 1;
    // The size is frames times channels.
    std::vector<std::int16_t> samples;  // interleaved

    // Dividing by the channels first gives frames: 88200 stereo samples at 44100 Hz last one
    // second.
    double duration() const { return static_cast<double>(samples.size()) / channels / sampleRate; }

    static WavFile read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A missing file reads as zero bytes and is therefore refused here too.
        if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
            throw std::runtime_error("not a WAV file: " + file.string());
        }
        WavFile wav;
        std::size_t at = 12;
        // Walks the chunks by their 8-byte headers and steps over those it doesn't know, so extra
        // chunks may stand before the samples.
        while (at + 8 <= bytes.size()) {
            std::string id = bytes.substr(at, 4);
            std::uint32_t size = u32(bytes, at + 4);
            std::size_t body = at + 8;
            if (id == "fmt ") {
                wav.channels = u16(bytes, body + 2);
                wav.sampleRate = static_cast<int>(u32(bytes, body + 4));
            } else if (id == "data") {
                // A data size larger than the rest of the file is cut to what is there, then
                // halved from bytes to samples.
                std::size_t n = std::min<std::size_t>(size, bytes.size() - body) / 2;
                wav.samples.resize(n);
                for (std::size_t i = 0; i < n; ++i) {
                    wav.samples[i] = static_cast<std::int16_t>(u16(bytes, body + 2 * i));
                }
            }
            // Chunks are padded to an even length: one of 5 bytes takes up 6.
            at = body + size + (size & 1);
        }
        return wav;
    }

    void write(const std::filesystem::path& file) const {
        std::string out = "RIFF";
        const std::uint32_t dataSize = static_cast<std::uint32_t>(samples.size() * 2);
        // The size counts all that follows this field: 36 header bytes and the data. Two seconds
        // of silence at the default format have 64000 data bytes and give 64036.
        put32(out, 36 + dataSize);
        out += "WAVEfmt ";
        put32(out, 16);
        put16(out, 1);
        put16(out, static_cast<std::uint16_t>(channels));
        put32(out, static_cast<std::uint32_t>(sampleRate));
        put32(out, static_cast<std::uint32_t>(sampleRate * channels * 2));
        put16(out, static_cast<std::uint16_t>(channels * 2));
        put16(out, 16);
        out += "data";
        put32(out, dataSize);
        for (auto s : samples) put16(out, static_cast<std::uint16_t>(s));
        std::ofstream(file, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
    }

    void appendSilence(double seconds) { samples.resize(samples.size() + frames(seconds) * channels, 0); }
    // Copies the samples as they are, so both files need the same rate and channel count.
    void append(const WavFile& other) { samples.insert(samples.end(), other.samples.begin(), other.samples.end()); }
    std::size_t frames(double seconds) const { return static_cast<std::size_t>(seconds * sampleRate); }

private:
    static std::uint32_t u32(const std::string& b, std::size_t at) {
        // The bytes go through an unsigned type because char may be signed, and a byte such as
        // 0xff would otherwise set all the higher bits.
        return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
               static_cast<std::uint8_t>(b[at + 2]) << 16 |
               static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
    }
    static std::uint16_t u16(const std::string& b, std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
    }
    static void put32(std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    }
    static void put16(std::string& out, std::uint16_t v) {
        out += static_cast<char>(v & 0xff);
        out += static_cast<char>(v >> 8);
    }
};

}  // namespace murmelode::test
