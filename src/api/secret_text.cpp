#include "api/secret_text.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

namespace lumarth::api {
namespace {

// Longer than any small-string buffer, so the text is always on the heap.
constexpr std::size_t kMinCapacity = 64;

}  // namespace

void wipe(std::string& text) {
    // capacity() + 1 bytes are owned, including the terminator.
    OPENSSL_cleanse(text.data(), text.capacity());
    text.clear();
}

SecretText::SecretText(std::string_view text) {
    text_.reserve(std::max(text.size(), kMinCapacity));
    text_.append(text);
}

SecretText SecretText::take(std::string& text) {
    SecretText out(text);
    wipe(text);
    return out;
}

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
    other.text_.clear();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipe(text_);
        text_ = std::move(other.text_);
        other.text_.clear();
    }
    return *this;
}

SecretText::~SecretText() {
    wipe(text_);
}

}  // namespace lumarth::api
