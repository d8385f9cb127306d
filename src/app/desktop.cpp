#include "app/desktop.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "app/setup.h"
#include "core/dispatch.h"
#include "core/settings.h"
#include "mail/inbox/view.h"
#include "runtime/runtime.h"
#include "shell/config.h"
#include "shell/shell.h"
#ifdef LUMARTH_AUTOMATION
#include "tools/password/check.h"
#endif

namespace lumarth::app {
namespace {

constexpr std::size_t kConfigThreadStack = 8u << 20;  // 8,388,608 bytes
// The status of a start that failed before the application ran.
constexpr int kFailedToStart = 101;

struct ConfigJob {
    std::optional<shell::ShellContext> context;
    bool failed = false;
};

void* build_config(void* data) {
    auto* job = static_cast<ConfigJob*>(data);
    try {
        job->context.emplace(shell::generated_context());
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

// The shell configuration is built on a thread of its own with a large stack; the main thread
// waits for it.
shell::ShellContext configuration() {
    ConfigJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigThreadStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_config, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::exit(kFailedToStart);
    }
    pthread_setname_np(thread, "generated_context");
    pthread_join(thread, nullptr);
    if (job.failed || !job.context) {
        std::fputs("the generated context panicked during its creation\n", stderr);
        std::exit(kFailedToStart);
    }
    return std::move(*job.context);
}

}  // namespace

int run_desktop(std::span<const std::string_view> args) {
    std::vector<std::string_view> arguments(args.begin(), args.end());
    auto managed = std::make_shared<core::ManagedStates>();
    core::Dispatcher dispatcher(command_table(), managed, runtime::shared_runtime());

    shell::ShellOptions options;
    options.program_path = args.empty() ? std::string("lumarth") : std::string(args[0]);
#ifdef LUMARTH_AUTOMATION
    for (std::string_view a : args.subspan(args.empty() ? 0 : 1)) {
        if (a == "--automation") options.automation = true;
    }
    // Test builds driven by WebDriver ask a loopback stand-in of the breach corpus instead of the
    // public one, so a suite can see exactly what the password check sends.
    if (options.automation) {
        if (const char* base = std::getenv("LUMARTH_TEST_PWNED_BASE_URL"); base && *base) {
            tools::RangeApiOptions range = tools::range_api_options();
            range.base_url = base;
            tools::set_range_api_options(std::move(range));
        }
    }
#endif

    shell::ShellCallbacks callbacks;
    callbacks.setup = [&](shell::Shell& shell) { return app_setup(shell, *managed, arguments); };
    callbacks.invoke = [&](core::Call&& call) {
        return dispatcher.invoke_handler(std::move(call));
    };
    callbacks.mail_view = [&](std::string_view method, std::string_view uri) {
        auto inbox = managed->inbox();
        auto answer =
            mail::mail_view_protocol(inbox.get(), {std::string(method), std::string(uri)});
        return shell::SchemeResponse{answer.status, std::move(answer.headers),
                                     std::move(answer.body)};
    };
    callbacks.hide_on_close = [&](shell::Shell& shell) {
        auto state = managed->state();
        return state && state->settings && state->settings->current().keep_in_tray &&
               shell.tray_exists();
    };

    options.context.emplace(configuration());
    auto status = shell::shell_run(options, std::move(callbacks));
    if (!status) {
        std::fprintf(stderr, "Lumarth failed to start: %s\n", status.error().c_str());
        return kFailedToStart;
    }
    return *status;
}

}  // namespace lumarth::app
