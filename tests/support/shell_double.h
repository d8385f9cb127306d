#pragma once

// In-process stand-ins for the application shell, for running commands without a display.

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/dispatch.h"

namespace lumarth::test_support {

class AppDouble : public core::AppHandle {
public:
    bool tray = false;
    std::optional<std::filesystem::path> logs;
    bool open_fails = false;
    std::vector<std::filesystem::path> opened;
    std::vector<bool> tray_visibility;
    // What the save dialog answers; nothing means the user cancelled.
    std::optional<std::filesystem::path> save_choice;
    std::vector<core::SaveDialogRequest> save_requests;

    bool tray_exists() const override { return tray; }
    std::optional<std::filesystem::path> log_dir() const override { return logs; }
    core::Result<void> open_folder(const std::filesystem::path& folder) override {
        if (open_fails) return std::unexpected(core::app_error_new("INTERNAL"));
        opened.push_back(folder);
        return {};
    }
    void tray_set_visible(bool visible) override { tray_visibility.push_back(visible); }
    std::optional<std::filesystem::path> save_dialog_blocking(
        const core::SaveDialogRequest& request) override {
        save_requests.push_back(request);
        return save_choice;
    }
    std::expected<std::shared_ptr<core::Channel>, std::string> channel_from_arg(
        const core::Json& arg) override {
        if (!arg.is_number_unsigned()) return std::unexpected(std::string("invalid channel"));
        return std::shared_ptr<core::Channel>();
    }
    bool reveal_fails = false;
    std::vector<std::filesystem::path> revealed;
    core::Result<void> reveal_file(const std::filesystem::path& file) override {
        if (reveal_fails) return std::unexpected(core::app_error_new("INTERNAL"));
        revealed.push_back(file);
        return {};
    }
};

class WindowDouble : public core::WindowHandle {
public:
    std::vector<std::string> calls;
    void show() override { calls.push_back("show"); }
    void focus() override { calls.push_back("focus"); }
};

// A non-null handle for a managed state whose type is not built yet. Decoding only checks that
// the state is there; nothing may dereference it.
template <typename T>
std::shared_ptr<T> unused_state() {
    alignas(64) static unsigned char storage[64];
    return std::shared_ptr<T>(std::shared_ptr<void>(), reinterpret_cast<T*>(storage));
}

// A call whose answer can be awaited from the test thread.
struct PendingCall {
    core::Call call;
    std::future<core::Answer> answer;
    bool answered_now() const {
        return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
};

inline PendingCall make_call(std::string name, core::Json args, std::shared_ptr<AppDouble> app = {},
                             std::shared_ptr<WindowDouble> window = {}) {
    auto promise = std::make_shared<std::promise<core::Answer>>();
    PendingCall pending{
        core::Call{std::move(name), std::move(args), app ? app : std::make_shared<AppDouble>(),
                   window ? window : std::make_shared<WindowDouble>(),
                   [promise](core::Answer a) { promise->set_value(std::move(a)); }},
        promise->get_future()};
    return pending;
}

}  // namespace lumarth::test_support
