#pragma once

// GMime's initialisation, once for the whole process, for every part of the program that parses
// with it (the header scan's summaries, message rendering). g_mime_init keeps a plain counter and
// builds global tables: two threads must never run it at once, so there is exactly one place
// that calls it.

namespace lumarth::mail {

void mime_library_init();

}  // namespace lumarth::mail
