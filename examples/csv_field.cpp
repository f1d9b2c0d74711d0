// Sets one field of one row of a CSV file kept with CR LF line ends, by row number:
//   zorv_csv_field FILE ROW FIELD VALUE
// ROW and FIELD count from 1; fields are split at commas (no quoting). Every other row stays
// as it was, and a failure is reported with its code, its step and its cause.

#include <charconv>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

#include <zorv/LineFile.hpp>

namespace {

// The field `field` (from 1) of `row` replaced by `value`; empty fields are added up to it.
std::string withField(std::string_view row, std::int64_t field, std::string_view value) {
    std::string result;
    std::int64_t at = 1;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = row.find(',', start);
        std::string_view current =
            row.substr(start, comma == std::string_view::npos ? row.npos : comma - start);
        result += at == field ? value : current;
        if (comma == std::string_view::npos) {
            break;
        }
        result += ',';
        start = comma + 1;
        ++at;
    }
    for (; at < field; ++at) {
        result += ',';
        result += at + 1 == field ? value : "";
    }
    return result;
}

bool number(std::string_view text, std::int64_t& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && value >= 1;
}

int fail(const std::error_code& ec) {
    const zorv::IoFailure& why = zorv::LineFile::lastFailure();
    std::cerr << "zorv_csv_field: " << zorv::ioStepText(why.step) << " " << why.name.view() << ": "
              << ec.message() << " (" << ec.value() << ")";
    if (why.hostError != 0) {
        std::cerr << ": " << zorv::hostErrorText(why.hostError);
    }
    std::cerr << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t row = 0;
    std::int64_t field = 0;
    if (argc != 5 || !number(argv[2], row) || !number(argv[3], field)) {
        std::cerr << "usage: zorv_csv_field FILE ROW FIELD VALUE (ROW and FIELD from 1)\n";
        return 2;
    }
    std::error_code ec;
    zorv::LineFile csv(argv[1], ec);
    if (ec) {
        return fail(ec);
    }
    std::string old = csv.read(row, ec);
    if (ec) {
        return fail(ec);
    }
    std::string updated = withField(old, field, argv[4]);
    csv.write(row, updated, ec);
    if (ec) {
        return fail(ec);
    }
    std::cout << "row " << row << ": " << old << "\n     -> " << updated << "\n";
    return 0;
}
