/*
 * Turns a RecoveryRecord into its stored bytes and back, and computes the checksums a journal is
 * checked with. Encoding writes two forms, one for journals and one for the rest, while decoding
 * also reads two more, told apart by the mark in the first 16 bytes. Decoding trusts no length,
 * flag or range: it checks them form by form, then checks the fields together, and last walks a
 * journal's recipe step by step with the same reader that others use to follow it. The work is on
 * memory alone, and the only state kept between calls is the running piece in TailSum.
 */
#include "linefiles/RecoveryRecord.hpp"

#include <cstring>
#include <string_view>

#include "runtime/LaneRounds.hpp"

namespace zorv::LineFiles {

namespace {

// The four marks differ only in their digit. encodeRecord writes this one for a record that is not
// a journal, and startsLikeRecord relies on the text before the digit staying the same in each.
constexpr char recordMagic[16] = {'Z', 'o', 'r', 'v', ' ', 'r', 'e', 'w',
                                  'r', 'i', 't', 'e', ' ', 'r', '3', 0};
// Read by decodeRecord but not written: a record decoded from this form has secondFormat set,
// which loosens the comparison in namesObject.
constexpr char secondMagic[16] = {'Z', 'o', 'r', 'v', ' ', 'r', 'e', 'w',
                                  'r', 'i', 't', 'e', ' ', 'r', '2', 0};
// A journal form that is read but not written. It holds no checksum of the new bytes and no
// recipe, so newKnown is not set for it.
constexpr char fourthJournalMagic[16] = {'Z', 'o', 'r', 'v', ' ', 'r', 'e', 'w',
                                         'r', 'i', 't', 'e', ' ', 'r', '4', 0};
constexpr char journalMagic[16] = {'Z', 'o', 'r', 'v', ' ', 'r', 'e', 'w',
                                   'r', 'i', 't', 'e', ' ', 'r', '5', 0};
// A recipe opens with one byte for the length of its line end and two bytes of room for that line
// end, so its first step starts at index 3 even when the line end is shorter.
constexpr std::size_t recipeHead = 3;
// In the second form the name's length is byte 96 and the name follows from byte 97.
constexpr std::size_t secondHead = 97;

// Lowest byte first whatever the host's own byte order, so 258 is stored as 2, 1 and six zeros.
// Signed sizes pass through as their 64-bit pattern, so decodeRecord has to refuse negative ones
// after the cast back.
void putNumber(unsigned char* at, std::uint64_t value) noexcept {
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

std::uint64_t takeNumber(const unsigned char* at) noexcept {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | at[i];
    }
    return value;
}

// Takes 24 bytes: volume, number and birth, 8 each. The file's identity at 32 thus ends where the
// scratch copy's begins at 56, and the numbers start at 80.
void putObject(unsigned char* at, const FileObject& object) noexcept {
    putNumber(at, object.volume);
    putNumber(at + 8, object.number);
    putNumber(at + 16, object.birth);
}

FileObject takeObject(const unsigned char* at) noexcept {
    return FileObject{takeNumber(at), takeNumber(at + 8), takeNumber(at + 16)};
}

bool sameMagic(const unsigned char* bytes, const char (&magic)[16]) noexcept {
    for (std::size_t i = 0; i < sizeof magic; ++i) {
        if (bytes[i] != static_cast<unsigned char>(magic[i])) {
            return false;
        }
    }
    return true;
}

bool allZero(const unsigned char* bytes, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool namesObject(const RecoveryRecord& record, const FileObject& recorded,
                 const FileObject& object) noexcept {
    if (record.secondFormat) {
        // The second format kept the device number, which a reboot may change.
        return recorded.number == object.number && recorded.birth == object.birth;
    }
    return recorded == object;
}

// Compares the encoded bytes with `finished` cleared on both sides, so a record still matches its
// own later state once the rewrite is marked finished. A field that encodeRecord does not write
// plays no part unless it is compared here by hand.
bool sameRewrite(const RecoveryRecord& a, const RecoveryRecord& b) noexcept {
    unsigned char left[recordMost];
    unsigned char right[recordMost];
    RecoveryRecord one = a;
    RecoveryRecord other = b;
    one.finished = false;
    other.finished = false;
    // encodeRecord gives a record of the second form the same mark as a current one, so this
    // difference would not show in the bytes.
    if (one.secondFormat != other.secondFormat) {
        return false;
    }
    std::size_t length = encodeRecord(one, left);
    if (length != encodeRecord(other, right)) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (left[i] != right[i]) {
            return false;
        }
    }
    return true;
}

std::size_t encodeRecord(const RecoveryRecord& record,
                         unsigned char (&bytes)[recordMost]) noexcept {
    // Equal records must give equal bytes for sameRewrite, so whatever is not assigned below has
    // to hold a fixed value and not what the caller's buffer held before.
    for (unsigned char& byte : bytes) {
        byte = 0;
    }
    for (std::size_t i = 0; i < sizeof recordMagic; ++i) {
        bytes[i] = static_cast<unsigned char>(recordMagic[i]);
    }
    for (std::size_t i = 0; i < sizeof record.nonce; ++i) {
        bytes[16 + i] = record.nonce[i];
    }
    putObject(bytes + 32, record.file);
    putObject(bytes + 56, record.scratch);
    // A journal replaces the mark written above and lays out its numbers differently from byte 80
    // on: the copied length comes first and the old size moves to byte 96. decodeRecord depends on
    // both orders.
    if (record.journal) {
        for (std::size_t i = 0; i < sizeof journalMagic; ++i) {
            bytes[i] = static_cast<unsigned char>(journalMagic[i]);
        }
        putNumber(bytes + 80, static_cast<std::uint64_t>(record.copied));
        putNumber(bytes + 88, static_cast<std::uint64_t>(record.kept));
        putNumber(bytes + 96, static_cast<std::uint64_t>(record.oldSize));
        putNumber(bytes + 104, record.keptChecksum);
        putNumber(bytes + 112, static_cast<std::uint64_t>(record.newSize));
        putNumber(bytes + 120, record.newChecksum);
        // A recipe too long for the room beside the name is left out whole, never cut short, since
        // a cut recipe would not add up in recipeHolds. The stored length 0 then reads back as a
        // journal without a recipe.
        std::size_t name = record.scratchName.size();
        std::size_t recipe =
            record.textLength <= recipeRoom(name) ? record.textLength : std::size_t{0};
        bytes[128] = static_cast<unsigned char>(record.finished ? 2 : 0);
        bytes[129] = static_cast<unsigned char>(name);
        bytes[130] = static_cast<unsigned char>(recipe & 0xFF);
        bytes[131] = static_cast<unsigned char>(recipe >> 8);
        for (std::size_t i = 0; i < name; ++i) {
            bytes[journalRecordHead + i] = static_cast<unsigned char>(record.scratchName[i]);
        }
        for (std::size_t i = 0; i < recipe; ++i) {
            bytes[journalRecordHead + name + i] = static_cast<unsigned char>(record.text[i]);
        }
        return journalRecordHead + name + recipe;
    }
    putNumber(bytes + 80, static_cast<std::uint64_t>(record.oldSize));
    putNumber(bytes + 88, static_cast<std::uint64_t>(record.kept));
    putNumber(bytes + 96, static_cast<std::uint64_t>(record.spliceStart));
    putNumber(bytes + 104, static_cast<std::uint64_t>(record.spliceResume));
    putNumber(bytes + 112, static_cast<std::uint64_t>(record.fillers));
    // One bit for each flag: 1 spliced, 2 finished, 4 fillersEndInLf, 8 lineEndsInLf, 16
    // lineEndsInNothing, 32 copying. A spliced, finished record gives 3. A new flag also needs the
    // mask in decodeRecord widened, or its records are refused.
    bytes[120] =
        static_cast<unsigned char>((record.spliced ? 1 : 0) | (record.finished ? 2 : 0) |
                                   (record.fillersEndInLf ? 4 : 0) | (record.lineEndsInLf ? 8 : 0) |
                                   (record.lineEndsInNothing ? 16 : 0) | (record.copying ? 32 : 0));
    std::size_t text = record.textLength <= recordTextMost ? record.textLength : 0;
    bytes[121] = static_cast<unsigned char>(text & 0xFF);
    bytes[122] = static_cast<unsigned char>(text >> 8);
    bytes[123] = static_cast<unsigned char>(record.scratchName.size());
    for (std::size_t i = 0; i < record.scratchName.size(); ++i) {
        bytes[recordHead + i] = static_cast<unsigned char>(record.scratchName[i]);
    }
    std::size_t at = recordHead + record.scratchName.size();
    for (std::size_t i = 0; i < text; ++i) {
        bytes[at + i] = static_cast<unsigned char>(record.text[i]);
    }
    return at + text;
}

namespace {

// Whether a journal's recipe, when it keeps one, reads to its end in steps that give exactly its
// new bytes, the old bytes they take all within the old content from `kept` on.
bool recipeHolds(const RecoveryRecord& record) noexcept {
    // Nothing to check without a recipe: a journal may lack one, and the other forms do not set
    // newKnown.
    if (!record.newKnown || record.textLength == 0) {
        return true;
    }
    if (record.textLength < recipeHead || recipeLineEnd(record).size() > 2 ||
        static_cast<unsigned char>(record.text[0]) > 2) {
        return false;
    }
    std::size_t cursor = recipeHead;
    RecipeStep step;
    std::int64_t made = 0;
    while (nextRecipeStep(record, cursor, step)) {
        // Old bytes below `kept` are not a valid source. The end is tested by subtracting the
        // length from the old size, so that source plus length is never formed. With kept 100 and
        // oldSize 500, a step of 50 bytes may start anywhere from 100 to 450.
        if (step.kind == 'o' &&
            (step.source < record.kept || step.source > record.oldSize - step.length)) {
            return false;
        }
        made += step.length;
        // Stopping at the first excess keeps the total small however many steps follow. It also
        // refuses any step when newSize is below `kept`, as the difference is then negative.
        if (made > record.newSize - record.kept) {
            return false;
        }
    }
    // nextRecipeStep returns false both at the end and at a malformed step, and only the cursor
    // tells them apart. With kept 100 and newSize 130, the steps must make exactly 30 bytes and
    // use up the whole text.
    return cursor == record.textLength && made == record.newSize - record.kept;
}

}  // namespace

bool decodeRecord(const unsigned char* bytes, std::size_t length, RecoveryRecord& record) noexcept {
    // The record is cleared first and filled as the checks go on, so after a false return it may
    // be partly set and must not be used.
    record = RecoveryRecord{};
    if (length >= secondHead && sameMagic(bytes, secondMagic)) {
        // The length must match exactly, here and in the other forms, so a cut record or one with
        // bytes after it is refused. A name of 20 bytes needs 117 bytes in all.
        if (length != secondHead + bytes[96]) {
            return false;
        }
        record.secondFormat = true;
        record.scratchName =
            std::string_view(reinterpret_cast<const char*>(bytes + secondHead), bytes[96]);
    } else if (length >= fourthJournalHead && sameMagic(bytes, fourthJournalMagic)) {
        // In this form the flags are byte 120 and the name's length is byte 121. Any flag but 2 is
        // refused, as its meaning would be unknown here.
        if ((bytes[120] & ~2U) != 0 || length != fourthJournalHead + bytes[121]) {
            return false;
        }
        record.journal = true;
        record.keptChecksum = takeNumber(bytes + 104);
        record.newSize = static_cast<std::int64_t>(takeNumber(bytes + 112));
        record.finished = (bytes[120] & 2) != 0;
        record.scratchName =
            std::string_view(reinterpret_cast<const char*>(bytes + fourthJournalHead), bytes[121]);
    } else if (length >= journalRecordHead && sameMagic(bytes, journalMagic)) {
        std::size_t name = bytes[129];
        std::size_t recipe = bytes[130] | (static_cast<std::size_t>(bytes[131]) << 8);
        // The recipe's length is held to recipeRoom, which is at most recordTextMost, before the
        // loop below copies that many bytes into record.text.
        if ((bytes[128] & ~2U) != 0 || recipe > recipeRoom(name) ||
            length != journalRecordHead + name + recipe) {
            return false;
        }
        record.journal = true;
        record.newKnown = true;
        record.keptChecksum = takeNumber(bytes + 104);
        record.newSize = static_cast<std::int64_t>(takeNumber(bytes + 112));
        record.newChecksum = takeNumber(bytes + 120);
        record.finished = (bytes[128] & 2) != 0;
        record.scratchName =
            std::string_view(reinterpret_cast<const char*>(bytes + journalRecordHead), name);
        record.textLength = static_cast<std::uint16_t>(recipe);
        for (std::size_t i = 0; i < recipe; ++i) {
            record.text[i] = static_cast<char>(bytes[journalRecordHead + name + i]);
        }
    } else if (length >= recordHead && length <= recordMost && sameMagic(bytes, recordMagic)) {
        std::size_t text = bytes[121] | (static_cast<std::size_t>(bytes[122]) << 8);
        // Bits 8 and 16 exclude each other, since a line cannot end both in a line feed and in
        // nothing. Bits above 63 are unknown and refused.
        if ((bytes[120] & ~63U) != 0 || (bytes[120] & 24U) == 24U || text > recordTextMost ||
            length != recordHead + bytes[123] + text) {
            return false;
        }
        // A record that the copy is being made says nothing else.
        record.copying = (bytes[120] & 32) != 0;
        // The flag byte must be exactly 32, and the five numbers from byte 80 to byte 119 must all
        // be zero.
        if (record.copying && (bytes[120] != 32 || text != 0 || !allZero(bytes + 80, 40))) {
            return false;
        }
        record.spliceStart = static_cast<std::int64_t>(takeNumber(bytes + 96));
        record.spliceResume = static_cast<std::int64_t>(takeNumber(bytes + 104));
        record.fillers = static_cast<std::int64_t>(takeNumber(bytes + 112));
        record.spliced = (bytes[120] & 1) != 0;
        record.finished = (bytes[120] & 2) != 0;
        record.fillersEndInLf = (bytes[120] & 4) != 0;
        record.lineEndsInLf = (bytes[120] & 8) != 0;
        record.lineEndsInNothing = (bytes[120] & 16) != 0;
        record.scratchName =
            std::string_view(reinterpret_cast<const char*>(bytes + recordHead), bytes[123]);
        record.textLength = static_cast<std::uint16_t>(text);
        for (std::size_t i = 0; i < text; ++i) {
            record.text[i] = static_cast<char>(bytes[recordHead + bytes[123] + i]);
        }
    } else {
        return false;
    }
    // Bytes 16 to 95 have the same place in each form, so they are read once here, after the
    // form's own length check has passed.
    for (std::size_t i = 0; i < sizeof record.nonce; ++i) {
        record.nonce[i] = bytes[16 + i];
    }
    record.file = takeObject(bytes + 32);
    record.scratch = takeObject(bytes + 56);
    // Byte 80 holds the copied length in a journal but the old size in the other forms, so there
    // both fields get the same value.
    record.copied = static_cast<std::int64_t>(takeNumber(bytes + 80));
    record.kept = static_cast<std::int64_t>(takeNumber(bytes + 88));
    record.oldSize =
        record.journal ? static_cast<std::int64_t>(takeNumber(bytes + 96)) : record.copied;
    // The replaced stretch must lie in order within the old content, after the kept bytes: kept
    // 100, start 120, resume 150 and oldSize 400 pass, while a resume of 110 fails. Fillers are
    // capped below 2^40.
    bool splice = !record.spliced ||
                  (record.kept <= record.spliceStart && record.spliceStart <= record.spliceResume &&
                   record.spliceResume <= record.oldSize && record.fillers >= 0 &&
                   record.fillers < (std::int64_t{1} << 40));
    // The order matters: the signs and kept <= oldSize are settled before oldSize - kept is
    // formed, and recipeHolds comes last because its own subtractions rely on them. A journal with
    // oldSize 500 and kept 200 may have copied at most 300 bytes; for the other forms the limit is
    // the whole old size.
    return record.oldSize >= 0 && record.kept >= 0 && record.copied >= 0 && record.newSize >= 0 &&
           record.kept <= record.oldSize &&
           record.copied <= record.oldSize - record.kept + (record.journal ? 0 : record.kept) &&
           splice && recipeHolds(record);
}

// How many bytes from `kept` on the new content covers. At equal sizes it is the copied length:
// kept 100, both sizes 200 and copied 10 give 10. Otherwise it runs to the new end, so newSize 150
// gives 50, and 0 when the new content ends at or before `kept`.
std::int64_t newSpan(const RecoveryRecord& record) noexcept {
    if (record.newSize == record.oldSize) {
        return record.copied;
    }
    return record.newSize > record.kept ? record.newSize - record.kept : 0;
}

// The name and the recipe share one record, so a longer name leaves less room. The name must
// itself fit after the head, because the subtraction is unsigned and would wrap.
std::size_t recipeRoom(std::size_t nameLength) noexcept {
    std::size_t room = recordMost - journalRecordHead - nameLength;
    return room < recordTextMost ? room : recordTextMost;
}

// The view points into record.text and lasts no longer than the record. A recipe shorter than its
// head, or a stored length above 2, gives an empty line end, which makes nextRecipeStep refuse 'e'
// steps.
std::string_view recipeLineEnd(const RecoveryRecord& record) noexcept {
    std::size_t length =
        record.textLength >= recipeHead ? static_cast<unsigned char>(record.text[0]) : 0;
    return {record.text + 1, length <= 2 ? length : 0};
}

// Start with a cursor of 0; it is moved past the head. On success the cursor stands at the next
// step. On a malformed step it stays where it was and `step` may be half filled, so read `step`
// only after true.
bool nextRecipeStep(const RecoveryRecord& record, std::size_t& cursor, RecipeStep& step) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(record.text);
    std::size_t end = record.textLength;
    if (cursor < recipeHead) {
        cursor = recipeHead;
    }
    if (cursor >= end) {
        return false;
    }
    step = RecipeStep{};
    step.kind = static_cast<char>(bytes[cursor]);
    std::size_t at = cursor + 1;
    constexpr std::int64_t most = std::int64_t{1} << 50;
    switch (step.kind) {
    case 'p':
    case 'e':
    case 'o':
    case 'T': {
        // 'o' carries a second number, its source offset, and 'T' a sum; 'p' and 'e' have the
        // count alone. An 'o' step at cursor 3 is one letter and 16 bytes, so the next step is at
        // 20.
        bool two = step.kind == 'o' || step.kind == 'T';
        std::size_t numbers = two ? 16 : 8;
        if (end - at < numbers) {
            return false;
        }
        std::uint64_t count = takeNumber(bytes + at);
        std::uint64_t source = step.kind == 'o' ? takeNumber(bytes + at + 8) : 0;
        step.sum = step.kind == 'T' ? takeNumber(bytes + at + 8) : 0;
        std::size_t lineEnd = recipeLineEnd(record).size();
        // Compared while still unsigned, so a huge value cannot turn negative in the cast. The
        // limit of 2^50 also leaves room for the product below, at most 2^51 for a line end of two
        // bytes.
        if (count > static_cast<std::uint64_t>(most) || source > static_cast<std::uint64_t>(most) ||
            (step.kind == 'e' && lineEnd == 0)) {
            return false;
        }
        step.length = static_cast<std::int64_t>(count) *
                      static_cast<std::int64_t>(step.kind == 'e' ? lineEnd : 1);
        step.source = static_cast<std::int64_t>(source);
        cursor = at + numbers;
        return true;
    }
    case 't': {
        if (end - at < 2) {
            return false;
        }
        // The text lies in the recipe itself after a two-byte length, and textAt is its index in
        // record.text. At cursor 3 with 5 bytes of text, textAt is 6 and the next step is at 11.
        std::size_t count = bytes[at] | (static_cast<std::size_t>(bytes[at + 1]) << 8);
        if (end - at - 2 < count) {
            return false;
        }
        step.length = static_cast<std::int64_t>(count);
        step.textAt = at + 2;
        cursor = at + 2 + count;
        return true;
    }
    default:
        return false;
    }
}

// Bytes are gathered until a piece is full and only then summed, with that piece's own offset, so
// the result does not depend on how the caller splits the data between calls.
void TailSum::add(const unsigned char* bytes, std::size_t count) noexcept {
    while (count > 0) {
        std::size_t now = sizeof piece_ - filled_ < count ? sizeof piece_ - filled_ : count;
        std::memcpy(piece_ + filled_, bytes, now);
        filled_ += now;
        bytes += now;
        count -= now;
        if (filled_ == sizeof piece_) {
            sum_ += journalChecksum(piece_, filled_, offset_);
            offset_ += static_cast<std::int64_t>(filled_);
            filled_ = 0;
        }
    }
}

// Leaves the state alone, so adding may go on afterwards. An empty piece must be skipped: the
// checksum of no bytes still mixes in the lanes' start values and the offset, and is not in
// general zero.
std::uint64_t TailSum::sum() const noexcept {
    return filled_ == 0 ? sum_ : sum_ + journalChecksum(piece_, filled_, offset_);
}

// Looks only at the part of the mark before the form's digit, so it also holds for bytes that
// decodeRecord refuses, such as a damaged record or one of an unknown form.
bool startsLikeRecord(const unsigned char* bytes, std::size_t length) noexcept {
    constexpr std::string_view formPrefix = "Zorv rewrite r";
    return length >= formPrefix.size() &&
           std::string_view(reinterpret_cast<const char*>(bytes), formPrefix.size()) == formPrefix;
}

namespace {

// The journal's checksum: four lanes of multiply and rotate over 8-byte words, so that it costs
// little beside the read of the bytes; the offset and count are mixed in so that bytes moved or
// cut off show.
constexpr std::uint64_t checksumPrime = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t checksumLaneFactor = 0xC2B2AE3D27D4EB4FULL;
constexpr int checksumRotation = 31;

// `by` must be from 1 to 63: with 0 the right shift would be by 64, which is undefined.
constexpr std::uint64_t rotate(std::uint64_t value, int by) noexcept {
    return (value << by) | (value >> (64 - by));
}

// The lanes before the first block.
void startLanes(std::uint64_t (&lanes)[4]) noexcept {
    constexpr std::uint64_t state = 0;
    lanes[0] = state ^ 0x243F6A8885A308D3ULL;
    lanes[1] = state + checksumPrime;
    lanes[2] = state ^ 0x13198A2E03707344ULL;
    lanes[3] = state - checksumPrime;
}

// The checksum of a piece from its lanes after its whole blocks, and the bytes past them.
std::uint64_t finishLanes(const std::uint64_t (&lanes)[4], const unsigned char* bytes,
                          std::size_t count, std::int64_t offset) noexcept {
    std::uint64_t sum =
        lanes[0] ^ rotate(lanes[1], 17) ^ rotate(lanes[2], 29) ^ rotate(lanes[3], 43);
    // Takes the bytes that fill no whole 32-byte block: of 70 bytes, the lanes took 64 and this
    // loop takes those at 64 to 69.
    for (std::size_t i = count - count % 32; i < count; ++i) {
        sum = (sum ^ bytes[i]) * 0x100000001B3ULL;
    }
    sum ^= static_cast<std::uint64_t>(offset) * checksumPrime + count;
    return rotate(sum * checksumPrime, 27) ^ (sum >> 29);
}

}  // namespace

std::uint64_t journalChecksum(const unsigned char* bytes, std::size_t count,
                              std::int64_t offset) noexcept {
    std::uint64_t lanes[4];
    startLanes(lanes);
    LaneRounds::rounds<checksumRotation>(lanes, bytes, count / 32, checksumPrime,
                                         checksumLaneFactor);
    return finishLanes(lanes, bytes, count, offset);
}

// Adds up, modulo 2^64, the journalChecksum of each journalChunk piece at its own offset, so a run
// may be summed in parts and the parts added, provided each cut falls on a piece boundary. A run
// of one piece or less gives its plain checksum, and an empty run gives 0.
std::uint64_t journalChecksumOfRun(const unsigned char* bytes, std::size_t count,
                                   std::int64_t offset) noexcept {
    // Four whole pieces at a time, their rounds interleaved; the rest one by one.
    constexpr std::size_t sets = 4;
    std::uint64_t sum = 0;
    while (count >= sets * journalChunk) {
        std::uint64_t lanes[sets][4];
        const unsigned char* pieces[sets];
        for (std::size_t set = 0; set < sets; ++set) {
            startLanes(lanes[set]);
            pieces[set] = bytes + set * journalChunk;
        }
        LaneRounds::roundsOfSets<checksumRotation, sets>(lanes, pieces, journalChunk / 32,
                                                         checksumPrime, checksumLaneFactor);
        for (std::size_t set = 0; set < sets; ++set) {
            sum += finishLanes(lanes[set], pieces[set], journalChunk,
                               offset + static_cast<std::int64_t>(set * journalChunk));
        }
        bytes += sets * journalChunk;
        count -= sets * journalChunk;
        offset += static_cast<std::int64_t>(sets * journalChunk);
    }
    while (count > 0) {
        std::size_t piece = count < journalChunk ? count : journalChunk;
        sum += journalChecksum(bytes, piece, offset);
        bytes += piece;
        count -= piece;
        offset += static_cast<std::int64_t>(piece);
    }
    return sum;
}

bool isFirstFormatMark(const unsigned char* tail, std::size_t tailLength,
                       std::int64_t length) noexcept {
    // The first format: "Zorv rebuild mk1", the old size (which must put the mark at the end),
    // and an FNV-1a checksum of the rest in the last 8 bytes.
    constexpr char magic[16] = {'Z', 'o', 'r', 'v', ' ', 'r', 'e', 'b',
                                'u', 'i', 'l', 'd', ' ', 'm', 'k', '1'};
    constexpr std::size_t checked = firstFormatMarkSize - 8;
    // Both lengths are settled first: the reads below need a whole mark in `tail`, and the
    // subtraction of the mark's size from `length` must not go below zero.
    if (tailLength != firstFormatMarkSize ||
        length < static_cast<std::int64_t>(firstFormatMarkSize)) {
        return false;
    }
    for (std::size_t i = 0; i < sizeof magic; ++i) {
        if (tail[i] != static_cast<unsigned char>(magic[i])) {
            return false;
        }
    }
    std::uint64_t sum = 14695981039346656037ULL;
    for (std::size_t i = 0; i < checked; ++i) {
        sum = (sum ^ tail[i]) * 1099511628211ULL;
    }
    // The size stored at byte 16 ties the mark to its place: old content of 1000 bytes is accepted
    // only if the file is now exactly 1000 bytes plus the mark. The same bytes met at another
    // length are ordinary content.
    return takeNumber(tail + checked) == sum &&
           takeNumber(tail + 16) ==
               static_cast<std::uint64_t>(length) - static_cast<std::uint64_t>(firstFormatMarkSize);
}

}  // namespace zorv::LineFiles
