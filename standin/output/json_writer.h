// A small streaming JSON writer for the result document.
//
// Numbers are the fewest digits that read back as the same 8-byte real, laid
// out as ECMAScript (and canonical JSON) writes them: 18088, 1000000.4,
// 100000, 0.000001, then 1e-7 and 1e+21 outside that range. JSON has no NaN or
// infinity; those are written as null. Strings are repaired to valid UTF-8
// and escaped, so the document is valid JSON whatever bytes the host's
// buffers held.
//
// Block containers put each member on its own line, indented by two blanks
// per level; inline containers keep their members on one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::standin {

// Appends the JSON number of `value` (null when it is not finite).
void append_json_number(std::string& out, double value);

// Appends `bytes` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view bytes);

class JsonWriter {
public:
    enum class Layout : std::uint8_t { Block, Inline };

    explicit JsonWriter(std::string& out) : out_(out) {}

    void begin_object(Layout layout = Layout::Block);
    void end_object();
    void begin_array(Layout layout = Layout::Block);
    void end_array();

    // The key of the next member of the object being written.
    void key(std::string_view name);

    void string(std::string_view bytes);
    // A value that another JsonWriter wrote, appended as it is: a scalar or
    // an inline container, whose text is the same wherever it goes.
    void raw(std::string_view json);

    // How many containers are open: a block container's members are
    // indented by two blanks for each.
    std::size_t depth() const noexcept { return levels_.size(); }
    void number(double value);
    void integer(std::int64_t value);
    void null();
    void boolean(bool value);

private:
    friend void append_json_string(std::string& out, std::string_view bytes);

    struct Level {
        Layout layout;
        bool empty;
    };

    void before_value();
    // `bytes` as a JSON string, then `after` as it is.
    void quoted(std::string_view bytes, std::string_view after);
    void open(char bracket, Layout layout);
    void close(char bracket);
    void new_line();

    std::string& out_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

}  // namespace talvo::standin
