// The interface's whole vocabulary of failures: one sentence per error code. Anything that is not
// a CommandError, and any code without a sentence, reads as INTERNAL, so a new code on the
// service never shows the user a raw identifier.
import { CommandError } from "../../ipc";
import { MAKER_SITE } from "./links";
import { SECURE_STORAGE_UNAVAILABLE, type Platform, platform, platform_text } from "./platform";

const MALFORMED = "Lumarth’s server didn’t understand the request. Update Lumarth, then try again.";

const SENTENCES: Readonly<Record<string, string>> = {
  NETWORK_UNAVAILABLE:
    "Lumarth can’t connect right now. Check your internet connection and try again.",
  SERVICE_UNAVAILABLE: "Lumarth’s server is temporarily unavailable. Try again in a moment.",
  INVALID_CREDENTIALS: "That email and password don’t match an account.",
  ACCOUNT_LOCKED: "This account is locked. Contact support to unlock it.",
  RATE_LIMITED: "Too many attempts. Wait a moment, then try again.",
  PASSWORD_TOO_WEAK:
    "Choose a longer or less common password. Passwords found in known data breaches are refused.",
  TOKEN_INVALID: "This reset code has expired or was already used. Ask support for a new one.",
  EMAIL_TAKEN: "An account with this email already exists. Sign in instead.",
  VALIDATION_FAILED: "Some details aren’t valid. Check them and try again.",
  SEED_NOT_VERIFIED: "Verify at least one account you own before running a scan.",
  SCAN_IN_PROGRESS: "A scan is already running.",
  SCAN_FAILED: "Lumarth could not complete this scan.",
  VERIFICATION_FAILED:
    "Lumarth couldn’t find the code on that profile yet. Save your profile, wait a few seconds, then check again.",
  UPSTREAM_UNAVAILABLE: "That site didn’t respond. Try again in a minute.",
  PROVIDER_NOT_CONFIGURED: "This service isn’t available on your Lumarth server.",
  LIMIT_REACHED:
    "You’ve reached the limit for these. Remove one you no longer need, then try again.",
  PAYLOAD_TOO_LARGE: "That’s too large to send. Try a smaller file or less text.",
  MALFORMED_REQUEST: MALFORMED,
  UNSUPPORTED_MEDIA_TYPE: MALFORMED,
  CSRF_FAILED: "The request was refused for your safety. Reload and try again.",
  NOT_FOUND: "That item no longer exists.",
  UPDATE_UNAVAILABLE:
    "Lumarth couldn’t reach its update service. Check your connection and try again later.",
  UPDATE_NOT_CONFIGURED: `This copy of Lumarth doesn’t update itself. Download the newest version from ${MAKER_SITE}.`,
  UPDATE_FROM_STORE:
    "This copy of Lumarth is from the Microsoft Store, which installs new versions for you.",
  STARTUP_UNAVAILABLE:
    "Windows didn’t answer. Turn Lumarth on or off under Startup apps in Task Manager instead.",
  CONFLICT: "That already exists.",
  FORBIDDEN: "That action isn’t allowed.",
  UNAUTHENTICATED: "Your session ended. Sign in again.",
  SAVE_FAILED: "Lumarth couldn’t save the file there. Choose another folder.",
  MAIL_SIGN_IN_FAILED:
    "The mailbox didn’t accept the sign-in. Check the address and the (app) password, and that IMAP access is switched on.",
  MAIL_APP_PASSWORD_REQUIRED:
    "Your mail provider wants an app password here, not your normal password. Create one in your account’s security settings.",
  MAIL_IMAP_DISABLED:
    "IMAP access is turned off for this mailbox. Turn it on in your mail settings, then try again.",
  MAIL_SIGN_IN_BLOCKED:
    "Your mail provider blocked the sign-in as unusual. Sign in on its website, confirm it was you, then try again.",
  MAIL_TLS_UNAVAILABLE:
    "Lumarth couldn’t open a secure connection to this server. It connects only with SSL/TLS (usually port 993) and a valid certificate; STARTTLS isn’t supported yet.",
  MAIL_SERVER_UNREACHABLE:
    "The mail server didn’t answer. Check the server name and your connection, then try again.",
  MAIL_INBOX_UNAVAILABLE: "Lumarth signed in but couldn’t open the inbox.",
  MAIL_CHECK_TIMEOUT:
    "The mail server was too slow, so Lumarth stopped the check. Try again later.",
  MAIL_MESSAGE_GONE:
    "This mail isn’t in the inbox anymore. It may have been moved or deleted in your mail app.",
  MAIL_MESSAGE_TOO_LARGE:
    "This mail is over 25 MB, too large to open in Lumarth. Open it in your mail app.",
  OAUTH_NOT_CONFIGURED:
    "Signing in with Google or Microsoft isn’t set up in this version of Lumarth yet.",
  OAUTH_CANCELLED: "The sign-in was cancelled. Nothing was connected.",
  OAUTH_FAILED: "The sign-in didn’t complete. Try again.",
  OAUTH_TIMEOUT: "The sign-in took too long. Try again.",
  BROWSER_NOT_FOUND:
    "Lumarth couldn’t find that browser on this PC. Open its extension page yourself: type chrome://extensions in the address bar.",
  EXTENSION_MISSING: "The Lumarth extension folder is missing. Reinstall Lumarth to get it back.",
  TWO_FACTOR_INVALID:
    "That code didn’t work. Check the time on your phone and use the newest code.",
  INTERNAL: "Something went wrong on Lumarth’s side. Your data is safe — try again.",
};

export function error_code(error: unknown): string {
  return error instanceof CommandError ? error.code : "INTERNAL";
}

export function error_text(error: unknown, which: Platform = platform): string {
  const code = error_code(error);
  if (code === "SECURE_STORAGE_UNAVAILABLE") {
    return platform_text(SECURE_STORAGE_UNAVAILABLE, which);
  }
  return Object.hasOwn(SENTENCES, code) ? (SENTENCES[code] as string) : (SENTENCES.INTERNAL as string);
}

// Every code with a sentence of its own, for the tables that check them.
export const CODES_WITH_SENTENCES: readonly string[] = [
  ...Object.keys(SENTENCES),
  "SECURE_STORAGE_UNAVAILABLE",
];
