// The rewrite record's two files beside the file it is for; see RecordFiles.hpp.

#include "runtime/win32/RecordFiles.hpp"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "runtime/win32/NameListing.hpp"

namespace zorv::Win32 {

NameListing hostNameListing() noexcept {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC first = kernel != nullptr ? GetProcAddress(kernel, "FindFirstFileNameW") : nullptr;
    FARPROC next = kernel != nullptr ? GetProcAddress(kernel, "FindNextFileNameW") : nullptr;
    if (first == nullptr || next == nullptr) {
        return NameListing{nullptr, nullptr, ::FindClose};
    }
    // Through the one function type that converts to any other without a warning.
    using Plain = void (*)();
    return NameListing{
        reinterpret_cast<decltype(NameListing::first)>(reinterpret_cast<Plain>(first)),
        reinterpret_cast<decltype(NameListing::next)>(reinterpret_cast<Plain>(next)), ::FindClose};
}

NameListing nameListing = hostNameListing();

namespace {

constexpr wchar_t pinSuffix[] = L".zorv-pin";
constexpr wchar_t journalSuffix[] = L".zorv-rewrite";
constexpr std::size_t journalLength = sizeof journalSuffix / sizeof(wchar_t) - 1;
constexpr char journalMagic[16] = "Zorv journal w1";
constexpr std::size_t headSize = 66;
constexpr std::size_t recordMost = 1024;

// A file object: the volume serial number and the 128-bit id.
struct Identity {
    unsigned char bytes[24] = {};
    bool operator==(const Identity& other) const noexcept {
        return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
    }
};

bool identityOf(HANDLE file, Identity& identity) noexcept {
    FILE_ID_INFO info{};
    if (GetFileInformationByHandleEx(file, FileIdInfo, &info, sizeof info) == 0) {
        return false;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        identity.bytes[i] = static_cast<unsigned char>(info.VolumeSerialNumber >> (8 * i));
    }
    std::memcpy(identity.bytes + 8, info.FileId.Identifier, 16);
    return true;
}

// The standard information alone: the cheapest call that tells the names (under wine one
// fstat, where GetFileInformationByHandle also asks for the name and the attributes).
DWORD linksOf(HANDLE file) noexcept {
    FILE_STANDARD_INFO info{};
    return GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) != 0
               ? info.NumberOfLinks
               : 0;
}

// The names beside a file: its final name (in the \\?\ form) followed by a suffix. Fixed
// storage of each thread's own: the handle's calls run on several threads at once.
constexpr std::size_t nameRoom = 32768 + 32;
thread_local wchar_t finalName[nameRoom];
thread_local std::size_t finalLength = 0;
thread_local wchar_t pinName[nameRoom];
thread_local wchar_t journalName[nameRoom];
// Where a journal is made before it takes the journal's name: that name with the journal's
// suffix again, so that it too is a name the file calls never open for a caller.
thread_local wchar_t nextJournalName[nameRoom];

void withSuffix(wchar_t* into, const wchar_t* base, std::size_t length,
                const wchar_t* suffix) noexcept {
    std::memcpy(into, base, length * sizeof(wchar_t));
    std::size_t at = length;
    for (const wchar_t* unit = suffix; *unit != 0; ++unit) {
        into[at++] = *unit;
    }
    into[at] = 0;
}

// Fills the pin's and the journal's names for `file`; false with the last error set.
bool namesBeside(HANDLE file) noexcept {
    DWORD length = GetFinalPathNameByHandleW(file, finalName, 32768, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= 32768) {
        if (length != 0) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
        }
        return false;
    }
    finalLength = length;
    withSuffix(pinName, finalName, finalLength, pinSuffix);
    withSuffix(journalName, finalName, finalLength, journalSuffix);
    withSuffix(nextJournalName, journalName, finalLength + journalLength, journalSuffix);
    return true;
}

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether the name `path` is a second name of the file object `identity`.
bool namesObject(const wchar_t* path, const Identity& identity) noexcept {
    HANDLE other = CreateFileW(path, FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (other == INVALID_HANDLE_VALUE) {
        return false;
    }
    Identity its;
    bool same = identityOf(other, its) && its == identity;
    CloseHandle(other);
    return same;
}

bool gone(BOOL removed) noexcept {
    DWORD error = GetLastError();
    return removed != 0 || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// ---- Who may write a journal -------------------------------------------------------------------

struct Sids {
    alignas(8) unsigned char user[SECURITY_MAX_SID_SIZE];
    alignas(8) unsigned char owner[SECURITY_MAX_SID_SIZE];
    alignas(8) unsigned char system[SECURITY_MAX_SID_SIZE];
    alignas(8) unsigned char administrators[SECURITY_MAX_SID_SIZE];
    bool known = false;
};

Sids sids;

// The user's SID, the default owner of the user's new files, and the two that may always write.
bool sidsKnown() noexcept {
    static bool asked = false;
    if (asked) {
        return sids.known;
    }
    asked = true;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return false;
    }
    alignas(8) unsigned char buffer[512];
    DWORD needed = 0;
    bool known =
        GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed) != 0 &&
        CopySid(sizeof sids.user, sids.user, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) !=
            0 &&
        GetTokenInformation(token, TokenOwner, buffer, sizeof buffer, &needed) != 0 &&
        CopySid(sizeof sids.owner, sids.owner, reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner) != 0;
    CloseHandle(token);
    DWORD size = sizeof sids.system;
    known = known && CreateWellKnownSid(WinLocalSystemSid, nullptr, sids.system, &size) != 0;
    size = sizeof sids.administrators;
    known = known && CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sids.administrators,
                                        &size) != 0;
    sids.known = known;
    return known;
}

bool isUser(PSID sid) noexcept {
    return EqualSid(sid, sids.user) != 0 || EqualSid(sid, sids.owner) != 0;
}

// The access list of a new journal: the user alone, and no access list of the folder mixed in.
SECURITY_ATTRIBUTES* journalAttributes() noexcept {
    alignas(8) static unsigned char listBuffer[256];
    static SECURITY_DESCRIPTOR descriptor;
    static SECURITY_ATTRIBUTES attributes;
    static bool made = false;
    if (!made) {
        auto* list = reinterpret_cast<PACL>(listBuffer);
        if (!sidsKnown() || InitializeAcl(list, sizeof listBuffer, ACL_REVISION) == 0 ||
            AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, sids.user) == 0 ||
            InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) == 0 ||
            SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) == 0 ||
            SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) == 0) {
            return nullptr;
        }
        attributes = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
        made = true;
    }
    return &attributes;
}

enum class Writers : std::uint8_t { user, others, unknown };

// Whether anyone but the user (and the system and the administrators) owns or may write the
// open journal.
Writers writersOf(HANDLE journal) noexcept {
    alignas(8) unsigned char descriptor[4096];
    DWORD needed = 0;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    BOOL present = FALSE;
    PACL list = nullptr;
    if (!sidsKnown() ||
        GetKernelObjectSecurity(journal, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                descriptor, sizeof descriptor, &needed) == 0 ||
        GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) == 0 ||
        GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) == 0) {
        return Writers::unknown;
    }
    if (owner == nullptr || !isUser(owner) || present == 0 || list == nullptr) {
        return Writers::others;  // no access list lets everyone in
    }
    constexpr DWORD writing = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                              FILE_WRITE_ATTRIBUTES | WRITE_DAC | WRITE_OWNER | DELETE |
                              GENERIC_WRITE | GENERIC_ALL;
    for (DWORD i = 0; i < list->AceCount; ++i) {
        void* entry = nullptr;
        if (GetAce(list, i, &entry) == 0) {
            return Writers::unknown;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            return Writers::others;  // a kind of entry not read here: counted as letting in
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = &allowed->SidStart;
        if ((allowed->Mask & writing) != 0 && !isUser(sid) && EqualSid(sid, sids.system) == 0 &&
            EqualSid(sid, sids.administrators) == 0) {
            return Writers::others;
        }
    }
    return Writers::user;
}

std::uint16_t readLength(const unsigned char* bytes) noexcept {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

wchar_t folded(wchar_t unit) noexcept {
    return unit >= L'A' && unit <= L'Z' ? static_cast<wchar_t>(unit - L'A' + L'a') : unit;
}

// Whether the `length` units at `part` end in `suffix`, letter case aside.
bool endsIn(const wchar_t* part, std::size_t length, const wchar_t* suffix) noexcept {
    std::size_t count = std::char_traits<wchar_t>::length(suffix);
    if (length < count) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (folded(part[length - count + i]) != suffix[i]) {
            return false;
        }
    }
    return true;
}

// Whether a journal may stand at `path`: any answer but "not there" counts, so that reading it
// then tells what is wrong.
bool journalThere(const wchar_t* path) noexcept {
    if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// Whether a journal may stand at `journal`, or one left whole under the next one's name
// `next` (see readRecordFile).
bool journalsThere(const wchar_t* journal, const wchar_t* next) noexcept {
    return journalThere(journal) || journalThere(next);
}

// One name of the file as listed, behind the part of its final name that names its volume; and
// the journal's name and the next journal's beside it when it is a pin, for which the listed
// name leaves room.
thread_local wchar_t otherName[nameRoom];
thread_local wchar_t otherJournal[nameRoom];
thread_local wchar_t otherNext[nameRoom];
constexpr std::size_t suffixRoom = 32;

// The length of the final name's volume part ("\\?\C:", or the folder a volume is mounted on):
// the final name without the file's path on its volume, which is how the names are listed. Puts
// that part in otherName. 0 with the last error set when the two names of the file do not agree
// (it was renamed meanwhile).
std::size_t volumePart(HANDLE file) noexcept {
    DWORD length =
        GetFinalPathNameByHandleW(file, otherName, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_NONE);
    if (length == 0 || length >= finalLength ||
        std::memcmp(otherName, finalName + (finalLength - length), length * sizeof(wchar_t)) != 0) {
        if (length != 0) {
            SetLastError(ERROR_ACCESS_DENIED);
        }
        return 0;
    }
    std::size_t volume = finalLength - length;
    std::memcpy(otherName, finalName, volume * sizeof(wchar_t));
    return volume;
}

// The pins found so far among a file's names: the one the record is read from (its names in
// pinName and journalName), and how many pins the file has.
struct Pins {
    bool chosen = false;
    bool journal = false;  // the chosen pin has a journal beside it
    DWORD count = 0;
};

// Takes the name at otherName + `volume` into `pins` when it is a pin of the file object
// `identity` other than the one beside the name used: a pin with a journal beside it is chosen
// over one without, the first listed over later ones.
void considerName(std::size_t volume, const Identity& identity, Pins& pins) noexcept {
    constexpr std::size_t pinLength = sizeof pinSuffix / sizeof(wchar_t) - 1;
    std::size_t length = volume + std::char_traits<wchar_t>::length(otherName + volume);
    bool besideUsed = length == finalLength + pinLength &&
                      CompareStringOrdinal(otherName, static_cast<int>(finalLength), finalName,
                                           static_cast<int>(finalLength), TRUE) == CSTR_EQUAL;
    if (!endsIn(otherName, length, pinSuffix) || besideUsed || !namesObject(otherName, identity)) {
        return;  // not a pin, the pin beside the name used, or a name no more of this file
    }
    ++pins.count;
    if (pins.journal) {
        return;
    }
    withSuffix(otherJournal, otherName, length - pinLength, journalSuffix);
    std::size_t journalNameLength = std::char_traits<wchar_t>::length(otherJournal);
    withSuffix(otherNext, otherJournal, journalNameLength, journalSuffix);
    bool journal = journalsThere(otherJournal, otherNext);
    if (!journal) {
        return;  // one being taken away (see unpin): a record stands only with its journal
    }
    pins.chosen = true;
    pins.journal = journal;
    std::memcpy(pinName, otherName, (length + 1) * sizeof(wchar_t));
    std::memcpy(journalName, otherJournal, (journalNameLength + 1) * sizeof(wchar_t));
    std::memcpy(nextJournalName, otherNext,
                (journalNameLength + journalLength + 1) * sizeof(wchar_t));
}

enum class Listing : std::uint8_t { done, unlisted, failed };

// Looks through the names of the file for pins (see NameListing.hpp). `unlisted` where the host
// cannot list a file's names; `failed` when the listing failed, or listed the names of what the
// file's final name named meanwhile.
Listing pinsAmongNames(HANDLE file, const Identity& identity, Pins& pins) noexcept {
    if (nameListing.first == nullptr) {
        return Listing::unlisted;
    }
    std::size_t volume = volumePart(file);
    if (volume == 0) {
        return Listing::failed;
    }
    auto room = static_cast<DWORD>(nameRoom - volume - suffixRoom);
    DWORD length = room;
    HANDLE listing = nameListing.first(finalName, 0, &length, otherName + volume);
    if (listing == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_NOT_SUPPORTED || error == ERROR_CALL_NOT_IMPLEMENTED
                   ? Listing::unlisted
                   : Listing::failed;
    }
    Listing result = Listing::done;
    do {
        otherName[nameRoom - suffixRoom] = 0;
        considerName(volume, identity, pins);
        length = room;
    } while (nameListing.next(listing, &length, otherName + volume) != 0);
    if (GetLastError() != ERROR_HANDLE_EOF) {
        result = Listing::failed;
    }
    DWORD error = GetLastError();
    nameListing.close(listing);
    // The names were listed from the final name: of this file only if it still names it.
    if (result == Listing::done && !namesObject(finalName, identity)) {
        result = Listing::failed;
    }
    SetLastError(error);
    return result;
}

// Where a pin goes as it is taken away: its name, a number of this thread's own and the pin's
// suffix again, so that it is still known for a pin of the file while it stands.
thread_local wchar_t awayName[nameRoom + 64];
thread_local unsigned awayCount = 0;

void appendHex(wchar_t*& at, unsigned long value) noexcept {
    for (int shift = 28; shift >= 0; shift -= 4) {
        *at++ = L"0123456789abcdef"[(value >> shift) & 0xF];
    }
}

// How many pins being taken away (see unpin) stand beside the pin at pinName as names of the
// file `identity`: found by a listing of the folder, where the host lists no file's names.
DWORD awayPinsOf(const Identity& identity) noexcept {
    std::size_t length = std::char_traits<wchar_t>::length(pinName);
    if (length + 3 >= sizeof awayName / sizeof(wchar_t)) {
        return 0;
    }
    std::wmemcpy(awayName, pinName, length);
    std::wmemcpy(awayName + length, L".*", 3);
    std::size_t folder = length;
    while (folder > 0 && pinName[folder - 1] != L'\\') {
        --folder;
    }
    WIN32_FIND_DATAW found{};
    HANDLE listing =
        FindFirstFileExW(awayName, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) {
        return 0;
    }
    DWORD count = 0;
    do {
        std::size_t name = std::char_traits<wchar_t>::length(found.cFileName);
        // The pattern matches the pin's own name too, which is no pin being taken away.
        if (name > length - folder + 1 && folder + name + 1 < sizeof awayName / sizeof(wchar_t) &&
            endsIn(found.cFileName, name, pinSuffix)) {
            std::wmemcpy(awayName + folder, found.cFileName, name + 1);
            if (namesObject(awayName, identity)) {
                ++count;
            }
        }
    } while (FindNextFileW(listing, &found) != 0);
    FindClose(listing);
    return count;
}

// The pin of the file, filling the pin's and the journal's names and the file's identity when
// it has one, and how many of its names are pins; a file with one name has none. The one place
// a record is found from a file: the pin beside the name the file was opened by, when it has its
// journal or the file has no other name; else the pin beside any name of the file, where the
// host lists them (a rewrite made through another name left it there). Where the host cannot
// list a file's names, the pin beside the name used alone. `listed`, when given, tells whether
// every name of the file was listed (and so the pins being taken away counted among them).
enum class Pin : std::uint8_t { none, found, failed };
Pin pinOf(HANDLE file, Identity& fileIdentity, DWORD& pinCount, bool* listed = nullptr) noexcept {
    pinCount = 0;
    if (listed != nullptr) {
        *listed = false;
    }
    SetLastError(NO_ERROR);
    DWORD links = linksOf(file);
    if (links < 2) {
        // One name: no pin, so no record. (0 names with an error set: the call failed.)
        return links == 0 && GetLastError() != NO_ERROR ? Pin::failed : Pin::none;
    }
    if (!identityOf(file, fileIdentity) || !namesBeside(file)) {
        return Pin::failed;
    }
    // Another second name, or a pin left by another file object: no pin beside this name.
    Pins pins;
    pins.chosen = namesObject(pinName, fileIdentity);
    pins.count = pins.chosen ? 1 : 0;
    if (links > 1 + pins.count && !(pins.chosen && journalsThere(journalName, nextJournalName))) {
        Listing listing = pinsAmongNames(file, fileIdentity, pins);
        if (listing == Listing::failed) {
            SetLastError(ERROR_ACCESS_DENIED);
            return Pin::failed;
        }
        if (listed != nullptr) {
            *listed = listing == Listing::done;
        }
    }
    pinCount = pins.count;
    return pins.chosen ? Pin::found : Pin::none;
}

// The record that the journal at `path` holds for the file `fileIdentity`: its length (at most
// `count` bytes copied), 0 when there is none or it is not one that counts, -1 with the last
// error set when it cannot be read or another user made it or could have written it.
std::ptrdiff_t journalRecord(const wchar_t* path, const Identity& fileIdentity, void* buffer,
                             std::size_t count) noexcept {
    HANDLE journal = CreateFileW(path, GENERIC_READ | READ_CONTROL, shareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (journal == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : -1;
    }
    unsigned char bytes[headSize + recordMost];
    DWORD got = 0;
    Identity journalIdentity;
    bool read = ReadFile(journal, bytes, sizeof bytes, &got, nullptr) != 0 &&
                identityOf(journal, journalIdentity);
    DWORD journalLinks = linksOf(journal);
    Writers writers = read ? writersOf(journal) : Writers::unknown;
    DWORD error = GetLastError();
    CloseHandle(journal);
    if (!read || writers == Writers::unknown) {
        SetLastError(error != NO_ERROR ? error : ERROR_ACCESS_DENIED);
        return -1;
    }
    if (writers == Writers::others) {
        // A record that someone else made, or could have written: never applied, and the file
        // stays out of reach until its owner puts it right.
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    Identity namedJournal;
    Identity namedFile;
    std::memcpy(namedJournal.bytes, bytes + 16, 24);
    std::memcpy(namedFile.bytes, bytes + 40, 24);
    std::size_t length = got >= headSize ? readLength(bytes + 64) : 0;
    if (got < headSize || std::memcmp(bytes, journalMagic, sizeof journalMagic) != 0 ||
        journalLinks != 1 || !(namedJournal == journalIdentity) || !(namedFile == fileIdentity) ||
        length == 0 || got != headSize + length) {
        return 0;  // a copy, a journal of another file object, or bytes this host did not write
    }
    std::memcpy(buffer, bytes + headSize, length < count ? length : count);
    return static_cast<std::ptrdiff_t>(length < count ? length : count);
}

// Destroys a journal that this process made, through its own handle, whatever name it has by
// then: its bytes go, and the file object goes as the handle closes. (Windows deletes the
// object itself; wine deletes the name the handle knows, so one renamed since by another
// handle stays, empty.) False with the last error set when either could not be done.
bool destroyJournal(HANDLE& journal) noexcept {
    if (journal == INVALID_HANDLE_VALUE) {
        return true;
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    bool deleted = SetFileInformationByHandle(journal, FileDispositionInfo, &disposition,
                                              sizeof disposition) != 0;
    DWORD error = deleted ? NO_ERROR : GetLastError();
    FILE_END_OF_FILE_INFO end{};
    bool emptied = SetFileInformationByHandle(journal, FileEndOfFileInfo, &end, sizeof end) != 0;
    error = emptied ? error : GetLastError();
    CloseHandle(journal);
    journal = INVALID_HANDLE_VALUE;
    SetLastError(error);
    return deleted && emptied;
}

// Gives the open journal the name `to` (a \\?\ name), in place of any file there: through its
// own handle, so that the host knows it by that name when it destroys it (see destroyJournal).
// The name goes in its native form, which Windows takes by its length, and ends in a 0, which
// wine reads it up to.
alignas(8) thread_local unsigned char renameRoom[sizeof(FILE_RENAME_INFO) +
                                                 (nameRoom + 1) * sizeof(wchar_t)];
bool nameJournal(HANDLE journal, const wchar_t* to) noexcept {
    std::size_t length = std::char_traits<wchar_t>::length(to);
    if (length < 4 || std::wmemcmp(to, LR"(\\?\)", 4) != 0) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(renameRoom);
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
    std::wmemcpy(info->FileName, LR"(\??\)", 4);
    std::wmemcpy(info->FileName + 4, to + 4, length - 4 + 1);
    auto size = static_cast<DWORD>(sizeof(FILE_RENAME_INFO) + length * sizeof(wchar_t));
    return SetFileInformationByHandle(journal, FileRenameInfo, info, size) != 0;
}

// Takes the pin at pinName away: true when no pin stands there any more. It is renamed first
// and then deleted: a name of a file that is open elsewhere (the file itself, under its other
// names) goes only as its last handle closes, where the host defers a deletion (wine; Windows
// without POSIX deletion), and a pin that stood on so would be a record with no journal.
bool unpin() noexcept {
    std::size_t length = std::char_traits<wchar_t>::length(pinName);
    if (length + 40 < sizeof awayName / sizeof(wchar_t)) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            wchar_t* at = awayName;
            std::wmemcpy(at, pinName, length);
            at += length;
            *at++ = L'.';
            appendHex(at, GetCurrentProcessId());
            appendHex(at, GetCurrentThreadId());
            appendHex(at, ++awayCount);
            withSuffix(at, L"", 0, pinSuffix);
            if (MoveFileExW(pinName, awayName, 0) != 0) {
                DeleteFileW(awayName);
                return true;
            }
            DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                return true;
            }
            if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
                break;
            }
        }
    }
    return gone(DeleteFileW(pinName));
}

// Makes the pin of the file `identity`, whose names namesBeside filled: one left from another
// file object goes. False where no pin of this file can be made: a final name that leads to
// another file object (a name the host folds, such as a literal trailing dot through \\?\,
// reported as the name it folds to) gives none, and the link made to the other file goes again.
bool makePin(const Identity& identity) noexcept {
    bool made = true;
    if (CreateHardLinkW(pinName, finalName, nullptr) == 0) {
        bool there = GetLastError() == ERROR_ALREADY_EXISTS;
        bool ours = there && namesObject(pinName, identity);
        made = !ours;
        if (!ours && !(there && unpin() && CreateHardLinkW(pinName, finalName, nullptr) != 0)) {
            return false;
        }
    }
    if (!namesObject(pinName, identity)) {
        if (made) {
            unpin();
        }
        return false;
    }
    return true;
}

}  // namespace

std::ptrdiff_t readRecordFile(HANDLE file, void* buffer, std::size_t count) noexcept {
    Identity fileIdentity;
    DWORD pins = 0;
    Pin pin = pinOf(file, fileIdentity, pins);
    if (pin != Pin::found) {
        return pin == Pin::failed ? -1 : 0;
    }
    // A journal left whole under the next one's name counts where the journal's name holds
    // none: a kill came between the destruction of the one before and the renaming of this
    // one.
    std::ptrdiff_t length = journalRecord(journalName, fileIdentity, buffer, count);
    if (length == 0) {
        length = journalRecord(nextJournalName, fileIdentity, buffer, count);
    }
    if (length == 0) {
        SetLastError(journalGone);
        return -1;
    }
    return length;
}

int writeRecordFile(HANDLE file, const void* buffer, std::size_t count, HANDLE& journal) noexcept {
    Identity fileIdentity;
    if (count == 0 || count > recordMost) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!identityOf(file, fileIdentity) || !namesBeside(file)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return -1;
    }
    SECURITY_ATTRIBUTES* attributes = journalAttributes();
    if (attributes == nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return -1;
    }
    // Whether a record stands already (its pin names this file): else this record's pin is
    // made once its journal is whole, so that a pin never stands without a journal that counts.
    bool pinned = namesObject(pinName, fileIdentity);
    // A whole journal that a kill left under the next one's name, where the journal's name
    // holds none, is the record that stands (see readRecordFile): it takes the journal's name
    // before the next is made there.
    unsigned char standing[recordMost];
    if (pinned && journalThere(nextJournalName) &&
        journalRecord(journalName, fileIdentity, standing, sizeof standing) == 0 &&
        journalRecord(nextJournalName, fileIdentity, standing, sizeof standing) > 0) {
        MoveFileExW(nextJournalName, journalName, MOVEFILE_REPLACE_EXISTING);
    }
    // The journal is made new each time, so that it is the user's own with the user's access
    // list, whoever made an earlier one. It is made under a name of its own and is whole there
    // before the one before goes, destroyed through its handle wherever it is by then (see
    // destroyJournal), and then takes the journal's name: a kill in between leaves the one or
    // the other standing, and no journal this handle made can be put back once it is replaced.
    HANDLE made = INVALID_HANDLE_VALUE;
    if (gone(DeleteFileW(nextJournalName))) {
        made = CreateFileW(nextJournalName, GENERIC_READ | GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, attributes, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (made == INVALID_HANDLE_VALUE) {
        unpin();
        destroyJournal(journal);
        SetLastError(ERROR_NOT_SUPPORTED);
        return -1;
    }
    unsigned char bytes[headSize + recordMost] = {};
    Identity journalIdentity;
    bool identified = identityOf(made, journalIdentity);
    std::memcpy(bytes, journalMagic, sizeof journalMagic);
    std::memcpy(bytes + 16, journalIdentity.bytes, 24);
    std::memcpy(bytes + 40, fileIdentity.bytes, 24);
    bytes[64] = static_cast<unsigned char>(count);
    bytes[65] = static_cast<unsigned char>(count >> 8);
    std::memcpy(bytes + headSize, buffer, count);
    DWORD written = 0;
    auto total = static_cast<DWORD>(headSize + count);
    bool whole = identified && WriteFile(made, bytes, total, &written, nullptr) != 0 &&
                 written == total && destroyJournal(journal) && nameJournal(made, journalName);
    DWORD error = whole ? NO_ERROR : GetLastError();
    if (whole && !pinned) {
        whole = makePin(fileIdentity);
        error = whole ? NO_ERROR : ERROR_NOT_SUPPORTED;
    }
    if (!whole) {
        // The pin first, as at a removal: without it no journal counts.
        unpin();
        destroyJournal(made);
        destroyJournal(journal);
        DeleteFileW(journalName);
        SetLastError(error != NO_ERROR ? error : ERROR_WRITE_FAULT);
        return -1;
    }
    journal = made;
    return 0;
}

int removeRecordFile(HANDLE file, HANDLE& journal) noexcept {
    Identity fileIdentity;
    DWORD pins = 0;
    Pin pin = pinOf(file, fileIdentity, pins);
    if (pin == Pin::failed) {
        return -1;
    }
    if (pin == Pin::none) {
        // No pin, so no record counts: the journal made for one goes all the same.
        return destroyJournal(journal) ? 0 : -1;
    }
    // The pin first: without it the journal counts no more. The journal goes through its
    // handle where this handle made it, and by name where it was found from the file (left by
    // a program that ended or was killed). A journal that a kill left made but not yet named
    // goes too.
    if (!unpin()) {
        return -1;
    }
    bool destroyed = destroyJournal(journal);
    if (!gone(DeleteFileW(journalName))) {
        return -1;
    }
    DeleteFileW(nextJournalName);
    return destroyed ? 0 : -1;
}

DWORD namesOf(HANDLE file, DWORD links) noexcept {
    if (links < 2) {
        return links;
    }
    DWORD error = GetLastError();
    Identity identity;
    DWORD pins = 0;
    // A pin being taken away is still a name of the file until the host deletes it (see unpin):
    // counted among its pins, not among the names the user gave it.
    bool listed = false;
    if (pinOf(file, identity, pins, &listed) != Pin::failed && pins + 1 < links && !listed) {
        pins += awayPinsOf(identity);
    }
    SetLastError(error);
    return pins < links ? links - pins : links;
}

bool isRecordName(const wchar_t* path) noexcept {
    const wchar_t* part = path;
    for (const wchar_t* unit = path; *unit != 0; ++unit) {
        if (*unit == L'/' || *unit == L'\\' || (unit == path + 1 && *unit == L':')) {
            part = unit + 1;
        }
    }
    std::size_t length = 0;
    while (part[length] != 0 && part[length] != L':') {
        ++length;
    }
    while (length > 0 && (part[length - 1] == L'.' || part[length - 1] == L' ')) {
        --length;
    }
    return endsIn(part, length, pinSuffix) || endsIn(part, length, journalSuffix);
}

bool opensRecordFile(HANDLE file) noexcept {
    DWORD error = GetLastError();
    DWORD length = GetFinalPathNameByHandleW(file, finalName, 32768, FILE_NAME_NORMALIZED);
    bool record = length != 0 && length < 32768 && isRecordName(finalName);
    SetLastError(error);
    return record;
}

void moveRecordFiles(const wchar_t* from, const wchar_t* to) noexcept {
    std::size_t fromLength = std::char_traits<wchar_t>::length(from);
    std::size_t toLength = std::char_traits<wchar_t>::length(to);
    if (fromLength + 16 >= nameRoom || toLength + 16 >= nameRoom) {
        return;
    }
    DWORD error = GetLastError();
    for (const wchar_t* suffix : {pinSuffix, journalSuffix}) {
        withSuffix(pinName, from, fromLength, suffix);
        withSuffix(journalName, to, toLength, suffix);
        MoveFileExW(pinName, journalName, MOVEFILE_REPLACE_EXISTING);
    }
    SetLastError(error);
}

}  // namespace zorv::Win32
