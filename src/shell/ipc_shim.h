#pragma once

// The two scripts of the page-to-program bridge, both injected into the interface's top document
// only, at document start, before any script of the page runs:
//
//   - the bridge script runs in a script world of its own (kBridgeWorld), the only world that has
//     the program's message handler. It keeps the launch token, and the built-ins it uses were
//     taken when it was installed; page script can neither see nor change anything of it.
//   - the page script defines window.__lumarth_ipc in the page's own world. It holds no secret: it
//     speaks to the bridge script through events on the document, which only script of the top
//     document can reach. A sandboxed frame, another document, or a document that replaced the
//     interface has no way to the handler, whatever it learned.
//
// On the document: "lumarth-ipc:call" carries the call as the JSON text
// [id, texts, command, arguments], each "lumarth-ipc:text" right after it one of the call's long
// texts, as many as it says (see bridge_message.h), "lumarth-ipc:answer" carries the program's
// answer text [id, true, result] or [id, false, refusal] unchanged, and "lumarth-ipc:deliver"
// carries "<kind>\n<target as JSON>\n<payload as JSON>" for events and channel messages. Texts
// cross the worlds as strings, which are not copied, and no step joins them to anything: a big
// argument goes to the program as a bare WebKit message's would (the token, the call and each long
// text side by side), a big result is written once by the program and read once by the page's
// JSON.parse.

#include <string>
#include <string_view>

namespace lumarth::shell {

inline constexpr const char* kBridgeWorld = "lumarth-bridge";
inline constexpr const char* kMessageHandler = "lumarth";

// The bridge script for the isolated world, with this launch's token in it.
std::string ipc_bridge_script(std::string_view token);

// The page world's window.__lumarth_ipc.
std::string ipc_page_script();

}  // namespace lumarth::shell
