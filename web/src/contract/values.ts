// Value rules and enumerations that many routes share. The service enforces them; the interface
// uses them to type its requests, to read replies, and for the few checks it shows before sending.
import { z } from "./zod_mini";

const nfkc = (text: string) => text.normalize("NFKC");

// RFC 3339 date-time. The service writes UTC, but an offset is still a valid instant, so replies
// are never refused over the form of a time; the interface compares times as instants.
export const Time = z.iso.datetime({ offset: true });
export const Id = z.uuid();
export const IsoDate = z.iso.date();

export const Email = z.pipe(z.string().check(z.trim(), z.toLowerCase(), z.maxLength(254)), z.email());
export const Password = z.string().check(z.overwrite(nfkc), z.minLength(1), z.maxLength(256));
export const NewPassword = z.string().check(z.overwrite(nfkc), z.minLength(12), z.maxLength(256));
export const OtpCode = z.string().check(z.trim(), z.minLength(6), z.maxLength(16));
export const OpaqueToken = z.string().check(z.regex(/^[A-Za-z0-9_-]{32,128}$/));
export const ClientKind = z.enum(["web", "desktop"]);

export const ServiceDomain = z.string().check(
  z.trim(),
  z.toLowerCase(),
  z.minLength(3),
  z.maxLength(253),
  z.regex(/^(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}$/),
);

// The Zedove name rule belongs to the Zedove page; until it lands the service is the judge.
export const CanaryName = z.string().check(z.maxLength(200), z.trim(), z.toLowerCase());

const TRIPWIRE_LOOP = "A canary link cannot point at another canary link";
const TRIPWIRE_PLAIN = "Use a normal web address, without an IP address, a port or a login";

// Why a tripwire destination is refused, or null when it is a plain web address on a host name.
export function tripwire_destination_problem(text: string): string | null {
  if (text.length > 2000) return TRIPWIRE_PLAIN;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return TRIPWIRE_PLAIN;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return TRIPWIRE_PLAIN;
  if (text.includes("/v1/t/")) return TRIPWIRE_LOOP;
  const host = url.hostname;
  const dottedIpv4 = /^\d{1,3}(?:\.\d{1,3}){3}$/.test(host);
  if (
    url.username !== "" ||
    url.password !== "" ||
    url.port !== "" ||
    host.startsWith("[") ||
    dottedIpv4 ||
    !host.includes(".") ||
    host.endsWith(".localhost")
  ) {
    return TRIPWIRE_PLAIN;
  }
  return null;
}

export const TripwireDestination = z.string().check(
  z.superRefine((text, ctx) => {
    const problem = tripwire_destination_problem(text);
    if (problem !== null) ctx.addIssue({ code: "custom", message: problem });
  }),
);

export const WireGuardKey = z.string().check(z.regex(/^[A-Za-z0-9+/]{42}[AEIMQUYcgkosw480]=$/));
export const ReportMonth = z.string().check(z.regex(/^\d{4}-(?:0[1-9]|1[0-2])$/));

export const ProviderId = z.enum([
  "github",
  "gitlab",
  "reddit",
  "devto",
  "hackernews",
  "bluesky",
  "mastodon",
  "steam",
  "instagram",
  "tiktok",
  "x",
  "youtube",
  "twitch",
  "pinterest",
]);
export const GroupKind = z.enum(["personal", "gaming", "creator", "shopping", "work", "custom"]);
export const NodeKind = z.enum([
  "account",
  "username",
  "email",
  "avatar",
  "profile_link",
  "broker_record",
  "public_reference",
  "alias",
  "content",
  "real_name",
  "location",
  "phone",
]);
export const Publicity = z.enum(["public", "semi_public", "private"]);
export const Verification = z.enum(["verified", "discovered", "confirmed_by_user", "dismissed"]);
export const Relation = z.enum([
  "links_to",
  "same_email",
  "commit_email",
  "alias_of",
  "belongs_to",
  "same_username",
  "broker_lists",
  "same_avatar",
  "bio_mentions",
  "content_reuse",
  "similar_username",
]);
export const MailProviderId = z.enum([
  "gmail",
  "outlook",
  "yahoo",
  "icloud",
  "gmx",
  "webde",
  "tonline",
  "imap",
]);
export const MailAuthMethod = z.enum(["app_password", "google", "microsoft"]);
export const BrowserId = z.enum(["chrome", "edge", "brave", "opera", "vivaldi", "chromium"]);
export const FindingKind = z.enum(["account", "newsletter", "security_alert", "broker"]);
export const FindingCategory = z.enum([
  "password_reset",
  "new_sign_in",
  "security_notice",
  "breach_notice",
]);
export const FindingStatus = z.enum(["open", "done", "dismissed"]);
export const TripwireKind = z.enum(["link", "image", "document"]);
export const DataItemKind = z.enum([
  "email",
  "phone",
  "username",
  "discord",
  "social",
  "service",
  "domain",
  "custom",
]);
export const Coverage = z.enum(["breaches", "canary", "letters"]);
export const MatchSource = z.enum(["mailbox", "data_tree", "canary", "verified_account"]);
export const BreachSeverity = z.enum(["high", "medium", "low"]);
export const LetterKind = z.enum([
  "access",
  "erasure",
  "objection",
  "restriction",
  "portability",
  "leak_source",
  "ccpa_know",
  "ccpa_delete",
  "ccpa_opt_out",
]);
export const LetterStatus = z.enum(["draft", "sent", "answered", "closed"]);
export const LetterLanguage = z.enum(["en", "de"]);
export const DnsProfile = z.enum(["standard", "strict"]);
export const LockStepKey = z.enum([
  "review_exposure",
  "account_security",
  "active_sessions",
  "recovery_settings",
  "public_links",
  "removal_requests",
  "enhanced_monitoring",
  "relay_status",
]);
export const RouteProfileKey = z.enum([
  "standard",
  "public_wifi",
  "creator",
  "low_latency",
  "private_session",
  "max_privacy",
]);
export const RemovalStatus = z.enum([
  "queued",
  "submitted",
  "confirmed_removed",
  "reappeared",
  "failed",
]);
export const WatchEventKind = z.enum([
  "new_account",
  "new_relationship",
  "removed_relationship",
  "score_change",
  "reappearance",
  "impersonation_signal",
  "alias_exposure",
  "removal_recheck_due",
  "mail_security_alert",
  "breach_alert",
]);

export const SERVICE_ERROR_CODES = [
  "VALIDATION_FAILED",
  "MALFORMED_REQUEST",
  "TOKEN_INVALID",
  "CHALLENGE_INVALID",
  "UNAUTHENTICATED",
  "INVALID_CREDENTIALS",
  "TWO_FACTOR_INVALID",
  "ACCOUNT_LOCKED",
  "CSRF_FAILED",
  "FORBIDDEN",
  "SEED_NOT_VERIFIED",
  "NOT_FOUND",
  "CONFLICT",
  "EMAIL_TAKEN",
  "LIMIT_REACHED",
  "SCAN_IN_PROGRESS",
  "PAYLOAD_TOO_LARGE",
  "UNSUPPORTED_MEDIA_TYPE",
  "PASSWORD_TOO_WEAK",
  "VERIFICATION_FAILED",
  "RATE_LIMITED",
  "INTERNAL",
  "PROVIDER_NOT_CONFIGURED",
  "UPSTREAM_UNAVAILABLE",
  "SERVICE_UNAVAILABLE",
] as const;
export type ServiceErrorCode = (typeof SERVICE_ERROR_CODES)[number];
export const ServiceErrorCode = z.enum(SERVICE_ERROR_CODES);

export const Issue = z.object({ path: z.string(), code: z.string() });

// The service's error body. The program passes code, retryable, retryAfterSeconds and issues on.
export const Problem = z.object({
  type: z.string(),
  code: ServiceErrorCode,
  status: z.number().check(z.int()),
  retryable: z.boolean(),
  requestId: z.string(),
  retryAfterSeconds: z.optional(z.number().check(z.int(), z.positive())),
  issues: z.optional(z.array(Issue)),
});
