// Where the elements of a JSON array end, found across pieces of bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace talvo::standin {

// Fed the bytes after an array's '[', tracks texts and nesting.
class ElementSplitter {
public:
    static constexpr std::size_t npos = std::string_view::npos;
    struct Found {
        std::size_t end = npos;         // the first closer outside texts at depth 0
        std::size_t last_comma = npos;  // the last ',' outside texts at depth 0, before `end`
    };
    Found scan(std::string_view piece) noexcept;

private:
    bool in_text_ = false;
    bool escaped_ = false;
    std::size_t depth_ = 0;
};

}  // namespace talvo::standin
