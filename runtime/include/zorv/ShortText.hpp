#pragma once
/// \file
/// Short texts and character sets: the value types that every unit passes around.
///
/// A ShortText holds 0 to 255 bytes in fixed storage, so passing one by value never allocates.
/// Storing a longer value keeps its first 255 bytes. Bytes are 8-bit and may be any value,
/// byte 0 included; equality is by length and bytes, so letter case matters.
///
/// ShortText and CharSet are plain values with no shared state: different objects may be used on
/// different threads at once, one object on one thread at a time.
///
/// Start-up: nothing runs at start-up; texts and sets can be built in constant expressions and in
/// the initialisers of a program's globals.

#include <zorv/Config.hpp>

#include <bitset>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string_view>

/// Zorv: the line-file unit, the text utilities and the run-time layer they rest on (text and
/// block files, the console, the pending I/O error and checkIo).
namespace zorv {

/// A text of 0 to 255 bytes in fixed storage: a value, copied whole, that never allocates.
class ShortText {
public:
    /// The most bytes a ShortText holds.
    static constexpr std::size_t capacity = 255;

    /// The empty text.
    constexpr ShortText() noexcept = default;

    /// The first 255 bytes of `text`.
    constexpr ShortText(std::string_view text) noexcept { assign(text); }

    /// The first 255 bytes of the zero-terminated `text`; a null pointer gives the empty text.
    constexpr ShortText(const char* text) noexcept
        : ShortText(text == nullptr ? std::string_view{} : std::string_view{text}) {}

    /// The bytes held.
    [[nodiscard]] constexpr std::string_view view() const noexcept { return {bytes_, length_}; }

    /// Number of bytes held, 0 to 255.
    [[nodiscard]] constexpr std::size_t size() const noexcept { return length_; }
    /// Whether no byte is held.
    [[nodiscard]] constexpr bool empty() const noexcept { return length_ == 0; }
    /// The first byte held; the bytes are not zero-terminated.
    [[nodiscard]] constexpr const char* data() const noexcept { return bytes_; }

    /// Byte at zero-based `index`; the caller keeps `index` below size().
    [[nodiscard]] constexpr char operator[](std::size_t index) const noexcept {
        return bytes_[index];
    }
    /// Byte at zero-based `index`, to change it; the caller keeps `index` below size().
    [[nodiscard]] constexpr char& operator[](std::size_t index) noexcept { return bytes_[index]; }

    /// Replaces the content with the first 255 bytes of `text`.
    constexpr void assign(std::string_view text) noexcept {
        cut_ = text.size() > capacity;
        length_ = static_cast<std::uint8_t>(text.size() < capacity ? text.size() : capacity);
        for (std::size_t i = 0; i < length_; ++i) {
            bytes_[i] = text[i];
        }
    }

    /// Appends as much of `text` as fits; the rest is dropped.
    constexpr void append(std::string_view text) noexcept {
        std::size_t room = capacity - length_;
        std::size_t count = text.size() < room ? text.size() : room;
        for (std::size_t i = 0; i < count; ++i) {
            bytes_[length_ + i] = text[i];
        }
        length_ = static_cast<std::uint8_t>(length_ + count);
        cut_ = cut_ || count < text.size();
    }

    /// Whether bytes were dropped when the text was stored or appended to: the text is then
    /// only the start of what was given (a file name of that kind names another file).
    [[nodiscard]] constexpr bool wasCut() const noexcept { return cut_; }

    /// Removes the byte at zero-based `index`, closing the gap; the caller keeps `index` below
    /// size().
    constexpr void erase(std::size_t index) noexcept {
        for (std::size_t i = index + 1; i < length_; ++i) {
            bytes_[i - 1] = bytes_[i];
        }
        --length_;
    }

    /// The bytes held, for range-for and the standard algorithms: the first byte, and one past
    /// the last.
    ///@{
    [[nodiscard]] constexpr const char* begin() const noexcept { return bytes_; }
    [[nodiscard]] constexpr const char* end() const noexcept { return bytes_ + length_; }
    [[nodiscard]] constexpr char* begin() noexcept { return bytes_; }
    [[nodiscard]] constexpr char* end() noexcept { return bytes_ + length_; }
    ///@}

    /// Comparison by bytes, as std::string_view compares: case matters, and a text that is the
    /// start of a longer one orders first. Texts, views and zero-terminated strings mix freely.
    ///@{
    friend constexpr bool operator==(const ShortText& a, const ShortText& b) noexcept {
        return a.view() == b.view();
    }
    friend constexpr bool operator==(const ShortText& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend constexpr bool operator==(const ShortText& a, const char* b) noexcept {
        return a.view() == viewOf(b);
    }
    friend constexpr std::strong_ordering operator<=>(const ShortText& a,
                                                      const ShortText& b) noexcept {
        return a.view() <=> b.view();
    }
    friend constexpr std::strong_ordering operator<=>(const ShortText& a,
                                                      std::string_view b) noexcept {
        return a.view() <=> b;
    }
    friend constexpr std::strong_ordering operator<=>(const ShortText& a, const char* b) noexcept {
        return a.view() <=> viewOf(b);
    }
    ///@}

    /// Writes the bytes held, byte 0 included, honouring the stream's width and fill. The stream
    /// type is a template so that this header needs only `<iosfwd>`; include `<ostream>` to use it.
    template <typename Traits>
    friend std::basic_ostream<char, Traits>& operator<<(std::basic_ostream<char, Traits>& out,
                                                        const ShortText& text) {
        return out << text.view();
    }

private:
    /// The whole of a zero-terminated string (not cut to 255 bytes); empty for a null pointer.
    static constexpr std::string_view viewOf(const char* text) noexcept {
        return text == nullptr ? std::string_view{} : std::string_view{text};
    }

    std::uint8_t length_ = 0;
    bool cut_ = false;
    char bytes_[capacity] = {};
};

/// A set of the 256 byte values; membership is `set[static_cast<unsigned char>(c)]`, union is `|`.
using CharSet = std::bitset<256>;

}  // namespace zorv
