#pragma once

#include <string>
#include <string_view>

namespace lumarth::api {

// Overwrites the whole buffer of `text` with zeros, then empties it.
void wipe(std::string& text);

// Text that must not outlive its use in memory: a password, a refresh token, a request body that
// carries one. Zeroed when destroyed. Always kept on the heap, so moving it never leaves a copy
// behind in a small-string buffer.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text);
    // Copies `text` and zeroes the original.
    static SecretText take(std::string& text);

    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText();

    std::string_view view() const { return text_; }
    const char* data() const { return text_.data(); }
    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }

    // For builders that append in place (a JSON body); the buffer stays on the heap.
    std::string& buffer() { return text_; }

private:
    std::string text_;
};

}  // namespace lumarth::api
