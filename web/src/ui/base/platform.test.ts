import { expect, test } from "vitest";

import { detect_platform } from "./platform";

test.each([
  ["WebKitGTK on X11", "Mozilla/5.0 (X11; Ubuntu; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15", "linux"],
  ["WebKitGTK on Wayland", "Mozilla/5.0 (Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", "linux"],
  ["Edge WebView2", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 Edg/120.0", "windows"],
  ["WKWebView", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) AppleWebKit/605.1.15 (KHTML, like Gecko)", "macos"],
  ["Windows wins over a Linux mention", "Mozilla/5.0 (Windows NT 10.0) Linux-compatible", "windows"],
  ["Linux only as part of a word", "Mozilla/5.0 (Linuxish OS)", "windows"],
  ["an unknown system", "Mozilla/5.0 (Haiku; BePC)", "windows"],
  ["no user agent", undefined, "windows"],
  ["an empty user agent", "", "windows"],
])("%s", (_name, ua, expected) => {
  expect(detect_platform(ua)).toBe(expected);
});
