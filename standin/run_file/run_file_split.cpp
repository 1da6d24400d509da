#include "standin/run_file/run_file_split.h"

namespace talvo::standin {

ElementSplitter::Found ElementSplitter::scan(std::string_view piece) noexcept {
    Found found;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        if (in_text_) {
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                in_text_ = false;
            continue;
        }
        switch (c) {
            case '"':
                in_text_ = true;
                break;
            case '[':
            case '{':
                ++depth_;
                break;
            case ']':
            case '}':
                if (depth_ == 0) {
                    found.end = i;
                    return found;
                }
                --depth_;
                break;
            case ',':
                if (depth_ == 0) found.last_comma = i;
                break;
            default:
                break;
        }
    }
    return found;
}

}  // namespace talvo::standin
