// Texts that differ by operating system, chosen once from the web view's user agent. This build
// runs on Linux, but the interface is shared, so the choice stays honest about what it sees.
export type Platform = "windows" | "macos" | "linux";

export function detect_platform(userAgent: string | undefined | null): Platform {
  const ua = userAgent ?? "";
  if (ua.includes("Windows NT")) return "windows";
  if (ua.includes("Macintosh") || ua.includes("Mac OS X")) return "macos";
  if (ua.includes("X11") || /\bLinux\b/.test(ua)) return "linux";
  return "windows";
}

export const platform: Platform = detect_platform(
  typeof navigator === "undefined" ? undefined : navigator.userAgent,
);

export type PlatformText = Readonly<Record<Platform, string>>;

export function platform_text(text: PlatformText, which: Platform = platform): string {
  return text[which];
}

export const PLATFORM_NAME: PlatformText = { windows: "Windows", macos: "macOS", linux: "Linux" };
export const KEYRING: PlatformText = {
  windows: "Windows Credential Manager",
  macos: "your macOS Keychain",
  linux: "your system keyring (GNOME Keyring or KWallet)",
};
export const USER_ACCOUNT: PlatformText = {
  windows: "your Windows user account",
  macos: "your macOS user account",
  linux: "your Linux user account",
};
export const FILE_MANAGER: PlatformText = {
  windows: "File Explorer",
  macos: "Finder",
  linux: "your file manager",
};
export const SECURE_STORAGE_UNAVAILABLE: PlatformText = {
  windows:
    "Windows Credential Manager isn’t available, so Lumarth can’t store your sign-in securely. Sign in to Windows with your own user account and try again.",
  macos:
    "Your macOS Keychain isn’t available, so Lumarth can’t store your sign-in securely. Unlock your Keychain and try again.",
  linux:
    "Your system keyring isn’t available, so Lumarth can’t store your sign-in securely. Lumarth needs GNOME Keyring or KWallet (Secret Service), unlocked.",
};
