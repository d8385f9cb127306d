// Request and reply schemas of the service routes, by route id. The route table itself (method,
// path, auth, success status) comes from contract/routes.json, which the program embeds too; this
// file adds what only the interface needs. Every route with ":name" segments needs `params`, and
// a 204 route has no `response`: the contract refuses to load otherwise.
//
// Each schema is written as a function that builds it, called the first time the route is used
// (routes.ts): the contract's load-time rules need only to know which schemas a route declares,
// and a start calls a handful of the routes, so building every schema when the script loads would
// be script work and fresh heap pages spent before the overview's first render for nothing.
import { z } from "./zod_mini";
import {
  Action,
  Alias,
  AliasMessage,
  Broker,
  BrowserConnection,
  DataItem,
  DnsState,
  Forwarding,
  GraphNode,
  GraphWithoutScan,
  IdentityGraph,
  IdentityGroup,
  Incident,
  LeakRadarView,
  Letter,
  LetterFields,
  MailboxConnection,
  MailFinding,
  MirrorCandidate,
  MonthlyReport,
  Provider,
  RecoveryCodes,
  RelayPeer,
  RelayPeerConfig,
  RelayServer,
  Removal,
  RouteProfile,
  RouteSettings,
  Scan,
  Separation,
  SessionInfo,
  Tripwire,
  TripwireHit,
  VerifiedAccount,
  WatchEvent,
  WatchSettings,
} from "./records";
import {
  CanaryName,
  ClientKind,
  DataItemKind,
  DnsProfile,
  Email,
  FindingCategory,
  FindingKind,
  FindingStatus,
  GroupKind,
  Id,
  LetterKind,
  LetterLanguage,
  LetterStatus,
  LockStepKey,
  MailAuthMethod,
  MailProviderId,
  NewPassword,
  OpaqueToken,
  OtpCode,
  Password,
  ProviderId,
  RemovalStatus,
  ReportMonth,
  RouteProfileKey,
  ServiceDomain,
  Time,
  TripwireDestination,
  TripwireKind,
  WireGuardKey,
} from "./values";

const int = () => z.number().check(z.int());
const text = (min: number, max: number) => z.string().check(z.trim(), z.minLength(min), z.maxLength(max));
const byId = z.object({ id: Id });

const Session = z.object({
  accessToken: z.string(),
  accessTokenExpiresAt: Time,
  refreshToken: z.optional(z.string()),
  sessionId: Id,
});

// At least one member: the service refuses an update that changes nothing.
const someField = <T extends z.ZodMiniObject>(schema: T) =>
  schema.check(
    z.refine((value) => Object.values(value).some((v) => v !== undefined), {
      message: "at least one field",
    }),
  );

// An enumeration without some of its values.
const except = <const T extends string, const E extends T>(values: z.ZodMiniEnum<{ [K in T]: K }>, excluded: readonly E[]) =>
  z.enum(values.options.filter((v) => !(excluded as readonly T[]).includes(v)) as Exclude<T, E>[]);

export const shapes = {
  // Account routes, called by the program's account commands, never by the interface.
  "auth.register": {
    body: () => z.object({ email: Email, password: NewPassword, client: ClientKind }),
    response: () => Session,
    errors: ["VALIDATION_FAILED", "EMAIL_TAKEN", "PASSWORD_TOO_WEAK", "RATE_LIMITED"],
  },
  "auth.login": {
    body: () => z.object({ email: Email, password: Password, client: ClientKind }),
    response: () => z.union([
      Session,
      z.object({ twoFactorRequired: z.literal(true), challenge: OpaqueToken, expiresAt: Time }),
    ]),
    errors: ["VALIDATION_FAILED", "INVALID_CREDENTIALS", "ACCOUNT_LOCKED", "RATE_LIMITED"],
  },
  "auth.login.2fa": {
    body: () => z.object({ challenge: OpaqueToken, code: OtpCode, client: ClientKind }),
    response: () => Session,
    errors: ["CHALLENGE_INVALID", "TWO_FACTOR_INVALID", "RATE_LIMITED"],
  },
  "auth.password.reset": {
    body: () => z.object({ token: OpaqueToken, password: NewPassword }),
    errors: ["TOKEN_INVALID", "PASSWORD_TOO_WEAK", "RATE_LIMITED"],
  },
  "auth.refresh": {
    body: () => z.object({ refreshToken: z.optional(z.string()) }),
    response: () => Session,
    errors: ["UNAUTHENTICATED"],
  },
  "auth.logout": { errors: ["UNAUTHENTICATED"] },

  "auth.2fa.status": {
    response: () => z.object({ enabled: z.boolean(), enabledAt: z.nullable(Time), recoveryCodesLeft: int() }),
    errors: ["UNAUTHENTICATED"],
  },
  "auth.2fa.setup": {
    body: () => z.object({ password: Password }),
    response: () => z.object({ secret: z.string(), otpauthUri: z.string() }),
    errors: ["INVALID_CREDENTIALS", "CONFLICT", "RATE_LIMITED", "UNAUTHENTICATED"],
  },
  "auth.2fa.enable": {
    body: () => z.object({ code: OtpCode }),
    response: () => RecoveryCodes(),
    errors: ["TWO_FACTOR_INVALID", "NOT_FOUND", "CONFLICT", "RATE_LIMITED", "UNAUTHENTICATED"],
  },
  "auth.2fa.disable": {
    body: () => z.object({ password: Password, code: OtpCode }),
    errors: [
      "INVALID_CREDENTIALS",
      "TWO_FACTOR_INVALID",
      "NOT_FOUND",
      "RATE_LIMITED",
      "UNAUTHENTICATED",
    ],
  },
  "auth.2fa.recovery-codes": {
    body: () => z.object({ password: Password, code: OtpCode }),
    response: () => RecoveryCodes(),
    errors: [
      "INVALID_CREDENTIALS",
      "TWO_FACTOR_INVALID",
      "NOT_FOUND",
      "RATE_LIMITED",
      "UNAUTHENTICATED",
    ],
  },
  "auth.password.change": {
    body: () => z.object({ currentPassword: Password, newPassword: NewPassword }),
    errors: ["INVALID_CREDENTIALS", "PASSWORD_TOO_WEAK", "UNAUTHENTICATED", "RATE_LIMITED"],
  },
  "auth.sessions.list": {
    response: () => z.object({ sessions: z.array(SessionInfo()) }),
    errors: ["UNAUTHENTICATED"],
  },
  "auth.sessions.revoke-others": { errors: ["UNAUTHENTICATED"] },
  "auth.security-events": {
    response: () => z.object({
      events: z.array(
        z.object({
          kind: z.string(),
          severity: z.enum(["info", "warn", "high", "critical"]),
          createdAt: Time,
          network: z.nullable(z.string()),
        }),
      ),
    }),
    errors: ["UNAUTHENTICATED"],
  },
  "auth.sessions.revoke": { params: () => byId, errors: ["UNAUTHENTICATED", "NOT_FOUND"] },

  "accounts.providers": {
    response: () => z.object({ providers: z.array(Provider()) }),
    errors: ["UNAUTHENTICATED"],
  },
  "accounts.list": {
    response: () => z.object({ accounts: z.array(VerifiedAccount()) }),
    errors: ["UNAUTHENTICATED"],
  },
  "accounts.bio-code.start": {
    body: () => z.object({ provider: ProviderId, handle: text(1, 64) }),
    response: () => z.object({ challengeId: Id, code: z.string(), profileUrl: z.string(), expiresAt: Time }),
    errors: ["VALIDATION_FAILED", "PROVIDER_NOT_CONFIGURED"],
  },
  "accounts.bio-code.check": {
    params: () => byId,
    response: () => VerifiedAccount(),
    errors: ["NOT_FOUND", "VERIFICATION_FAILED", "UPSTREAM_UNAVAILABLE", "CONFLICT"],
  },
  "accounts.update": {
    params: () => byId,
    body: () => z.object({ groupId: z.nullable(Id) }),
    response: () => VerifiedAccount(),
    errors: ["NOT_FOUND"],
  },
  "accounts.remove": { params: () => byId, errors: ["NOT_FOUND"] },

  "scans.start": { response: () => Scan(), errors: ["SCAN_IN_PROGRESS", "SEED_NOT_VERIFIED"] },
  "scans.latest": {
    response: () => z.object({ scan: z.nullable(Scan()) }),
    errors: ["UNAUTHENTICATED"],
  },

  "graph.get": { response: () => IdentityGraph(), errors: [] },
  "graph.nodes.update": {
    params: () => byId,
    body: () => someField(
      z.object({
        verification: z.optional(z.enum(["confirmed_by_user", "dismissed"])),
        groupId: z.optional(z.nullable(Id)),
        sensitivity: z.optional(z.number().check(z.gte(0), z.lte(1))),
      }),
    ),
    response: () => GraphNode(),
    errors: ["NOT_FOUND", "VALIDATION_FAILED"],
  },
  "graph.snapshots": {
    response: () => z.object({
      snapshots: z.array(
        z.object({
          id: Id,
          createdAt: Time,
          score: int(),
          lensScores: z.object({ casual: int(), persistent: int(), aggregator: int() }),
        }),
      ),
    }),
    errors: [],
  },
  "graph.snapshots.get": { params: () => byId, response: () => GraphWithoutScan(), errors: ["NOT_FOUND"] },

  "groups.list": {
    response: () => z.object({ groups: z.array(IdentityGroup()), separations: z.array(Separation()) }),
    errors: ["UNAUTHENTICATED"],
  },
  "groups.create": {
    body: () => z.object({ name: text(1, 40), kind: GroupKind }),
    response: () => IdentityGroup(),
    errors: ["VALIDATION_FAILED", "CONFLICT"],
  },
  "groups.update": {
    params: () => byId,
    body: () => z.object({ name: text(1, 40) }),
    response: () => IdentityGroup(),
    errors: ["NOT_FOUND"],
  },
  "groups.delete": { params: () => byId, errors: ["NOT_FOUND"] },
  "groups.separations.set": {
    body: () => z.object({ rules: z.array(Separation()).check(z.maxLength(100)) }),
    response: () => z.object({ separations: z.array(Separation()) }),
    errors: ["VALIDATION_FAILED", "NOT_FOUND"],
  },

  "actions.list": { response: () => z.object({ actions: z.array(Action()) }), errors: ["UNAUTHENTICATED"] },
  "actions.start": {
    body: () => z.object({
      fixId: z.string().check(z.minLength(1), z.maxLength(200)),
      kind: z.string().check(z.minLength(1), z.maxLength(40)),
      title: z.string().check(z.minLength(1), z.maxLength(200)),
      estimatedDelta: int().check(z.gte(0), z.lte(100)),
    }),
    response: () => Action(),
    errors: ["VALIDATION_FAILED"],
  },
  "actions.update": {
    params: () => byId,
    body: () => z.object({ status: z.enum(["in_progress", "completed", "dismissed"]) }),
    response: () => Action(),
    errors: ["NOT_FOUND"],
  },

  "connections.list": {
    response: () => z.object({
      browsers: z.array(BrowserConnection()),
      mailboxes: z.array(MailboxConnection()),
    }),
    errors: ["UNAUTHENTICATED"],
  },
  "connections.browser.pairing": {
    response: () => z.object({ code: z.string(), expiresAt: Time }),
    errors: ["UNAUTHENTICATED", "RATE_LIMITED"],
  },
  "connections.remove": { params: () => byId, errors: ["UNAUTHENTICATED", "NOT_FOUND"] },
  "connections.findings.list": {
    query: () => z.object({ kind: z.optional(FindingKind) }),
    response: () => z.object({ findings: z.array(MailFinding()) }),
    errors: ["UNAUTHENTICATED"],
  },
  "connections.findings.update": {
    params: () => byId,
    body: () => z.object({ status: FindingStatus }),
    response: () => MailFinding(),
    errors: ["UNAUTHENTICATED", "NOT_FOUND"],
  },
  // Sent by the program itself (mailbox registration and the findings upload).
  "connections.mailboxes.add": {
    body: () => z.object({ address: Email, provider: MailProviderId, authMethod: MailAuthMethod }),
    response: () => MailboxConnection(),
    errors: ["UNAUTHENTICATED", "CONFLICT", "VALIDATION_FAILED"],
  },
  "connections.mailboxes.findings": {
    params: () => byId,
    body: () => z.object({
      scannedAt: Time,
      findings: z
        .array(
          z.object({
            kind: FindingKind,
            domain: z
              .string()
              .check(
                z.trim(),
                z.toLowerCase(),
                z.minLength(3),
                z.maxLength(253),
                z.regex(/^(?!-)[a-z0-9-]{1,63}(?:\.(?!-)[a-z0-9-]{1,63})+$/),
              ),
            category: z.nullable(FindingCategory),
            firstSeenAt: Time,
            lastSeenAt: Time,
            count: int().check(z.gte(1), z.lte(100_000)),
          }),
        )
        .check(z.maxLength(2000)),
    }),
    response: () => z.object({ added: int(), updated: int(), alerts: int() }),
    errors: ["UNAUTHENTICATED", "NOT_FOUND", "VALIDATION_FAILED"],
  },

  "tripwires.list": {
    response: () => z.object({ tripwires: z.array(Tripwire()), limit: int() }),
    errors: [],
  },
  "tripwires.create": {
    body: () => z.object({
      kind: TripwireKind,
      label: text(1, 80),
      destination: z._default(z.nullable(TripwireDestination), null),
    }),
    response: () => Tripwire(),
    errors: ["LIMIT_REACHED", "VALIDATION_FAILED"],
  },
  "tripwires.update": {
    params: () => byId,
    body: () => z.object({
      label: z.optional(text(1, 80)),
      destination: z.optional(z.nullable(TripwireDestination)),
      status: z.optional(z.enum(["active", "disabled"])),
    }),
    response: () => Tripwire(),
    errors: ["NOT_FOUND", "VALIDATION_FAILED"],
  },
  "tripwires.delete": { params: () => byId, errors: ["NOT_FOUND"] },
  "tripwires.hits": {
    params: () => byId,
    response: () => z.object({ hits: z.array(TripwireHit()) }),
    errors: ["NOT_FOUND"],
  },
  "tripwires.document": {
    params: () => byId,
    response: () => z.object({ fileName: z.string(), contentBase64: z.string() }),
    errors: ["NOT_FOUND", "VALIDATION_FAILED"],
  },

  "datatree.list": { response: () => z.object({ items: z.array(DataItem()), limit: int() }), errors: [] },
  "datatree.create": {
    body: () => z.object({
      kind: DataItemKind,
      value: text(1, 200),
      group: z._default(text(1, 40), "Personal"),
      note: z._default(z.nullable(z.string().check(z.trim(), z.maxLength(300))), null),
    }),
    response: () => DataItem(),
    errors: ["LIMIT_REACHED", "CONFLICT", "VALIDATION_FAILED"],
  },
  "datatree.update": {
    params: () => byId,
    body: () => z.object({
      value: z.optional(text(1, 200)),
      group: z.optional(text(1, 40)),
      note: z.optional(z.nullable(z.string().check(z.trim(), z.maxLength(300)))),
    }),
    response: () => DataItem(),
    errors: ["NOT_FOUND", "CONFLICT", "VALIDATION_FAILED"],
  },
  "datatree.delete": { params: () => byId, errors: ["NOT_FOUND"] },
  "radar.view": { response: () => LeakRadarView(), errors: [] },

  "letters.list": { response: () => z.object({ letters: z.array(Letter()), limit: int() }), errors: [] },
  "letters.create": {
    body: () => z.extend(LetterFields(), { kind: LetterKind, language: LetterLanguage }),
    response: () => Letter(),
    errors: ["LIMIT_REACHED", "VALIDATION_FAILED"],
  },
  "letters.update": {
    params: () => byId,
    body: () => z.extend(z.partial(LetterFields()), {
      status: z.optional(LetterStatus),
      sentAt: z.optional(Time),
    }),
    response: () => Letter(),
    errors: ["NOT_FOUND", "VALIDATION_FAILED"],
  },
  "letters.delete": { params: () => byId, errors: ["NOT_FOUND"] },
  "reports.monthly": {
    query: () => z.object({ month: ReportMonth }),
    response: () => MonthlyReport(),
    errors: ["VALIDATION_FAILED"],
  },

  "dns.get": { response: () => DnsState(), errors: [] },
  "dns.create": {
    body: () => z.object({ profile: z._default(DnsProfile, "standard") }),
    response: () => DnsState(),
    errors: ["SERVICE_UNAVAILABLE", "RATE_LIMITED"],
  },
  "dns.update": { body: () => z.object({ profile: DnsProfile }), response: () => DnsState(), errors: ["NOT_FOUND"] },
  "dns.delete": { errors: [] },

  "lock.active": { response: () => z.object({ incident: z.nullable(Incident()) }), errors: [] },
  "lock.start": { response: () => Incident(), errors: ["CONFLICT"] },
  "lock.steps.update": {
    params: () => z.object({ id: Id, key: LockStepKey }),
    body: () => z.object({ status: z.enum(["pending", "done", "skipped"]) }),
    response: () => Incident(),
    errors: ["NOT_FOUND"],
  },
  "lock.finish": {
    params: () => byId,
    body: () => z.object({ outcome: z.enum(["completed", "cancelled"]) }),
    response: () => Incident(),
    errors: ["NOT_FOUND"],
  },

  "watch.settings.get": { response: () => WatchSettings(), errors: [] },
  "watch.settings.update": {
    body: () => someField(
      z.object({
        enabled: z.optional(z.boolean()),
        intervalHours: z.optional(int().check(z.gte(1), z.lte(720))),
      }),
    ),
    response: () => WatchSettings(),
    errors: ["VALIDATION_FAILED"],
  },
  // The query travels as text; the service reads `limit` as an integer 1 to 200 (default 50).
  "watch.events.list": {
    query: () => z.object({ limit: z.optional(z.string().check(z.regex(/^(?:[1-9]\d?|1\d\d|200)$/))) }),
    response: () => z.object({ events: z.array(WatchEvent()), unread: int() }),
    errors: [],
  },
  "watch.events.read": { body: () => z.object({ ids: z.optional(z.array(Id).check(z.maxLength(200))) }), errors: [] },
  "watch.run": { response: () => Scan(), errors: ["SCAN_IN_PROGRESS", "SEED_NOT_VERIFIED"] },

  "reborn.brokers": { response: () => z.object({ brokers: z.array(Broker()) }), errors: [] },
  "reborn.removals.list": {
    response: () => z.object({
      removals: z.array(Removal()),
      stats: z.object({
        active: int(),
        removed: int(),
        reappeared: int(),
        dueForRecheck: int(),
      }),
    }),
    errors: [],
  },
  "reborn.removals.create": {
    body: () => z.object({ brokerId: z.nullable(z.string().check(z.minLength(1), z.maxLength(64))), label: text(1, 160) }),
    response: () => Removal(),
    errors: ["NOT_FOUND", "LIMIT_REACHED"],
  },
  "reborn.removals.update": {
    params: () => byId,
    body: () => z.object({ status: except(RemovalStatus, ["queued"]) }),
    response: () => Removal(),
    errors: ["NOT_FOUND"],
  },
  "reborn.removals.delete": { params: () => byId, errors: ["NOT_FOUND"] },

  "mirror.candidates.list": {
    response: () => z.object({ candidates: z.array(MirrorCandidate()), lastCheckedAt: z.nullable(Time) }),
    errors: [],
  },
  "mirror.check": {
    response: () => z.object({ checked: int(), found: int() }),
    errors: ["SEED_NOT_VERIFIED", "UPSTREAM_UNAVAILABLE"],
  },
  "mirror.candidates.update": {
    params: () => byId,
    body: () => z.object({ status: z.enum(["open", "reported", "dismissed", "confirmed_by_user"]) }),
    response: () => MirrorCandidate(),
    errors: ["NOT_FOUND"],
  },

  "canary.aliases.list": {
    response: () => z.object({
      aliases: z.array(Alias()),
      domain: z.string(),
      limit: z.nullable(int()),
      named: z.object({ used: int(), limit: z.nullable(int()) }),
      receiving: z.boolean(),
      forwarding: Forwarding(),
    }),
    errors: [],
  },
  "canary.aliases.create": {
    body: () => z.object({
      label: text(1, 80),
      serviceDomain: z.nullable(ServiceDomain),
      name: z.optional(CanaryName),
      forward: z.optional(z.boolean()),
    }),
    response: () => Alias(),
    errors: ["LIMIT_REACHED", "CONFLICT", "VALIDATION_FAILED"],
  },
  "canary.names.check": {
    body: () => z.object({ name: z.string().check(z.maxLength(200)) }),
    response: () => z.object({
      available: z.boolean(),
      reason: z.nullable(z.enum(["invalid", "reserved", "taken"])),
    }),
    errors: ["RATE_LIMITED"],
  },
  "canary.aliases.delete": { params: () => byId, errors: ["NOT_FOUND"] },
  "canary.aliases.update": {
    params: () => byId,
    body: () => z.object({
      label: z.optional(text(1, 80)),
      serviceDomain: z.optional(z.nullable(ServiceDomain)),
      status: z.optional(z.enum(["active", "disabled"])),
      forward: z.optional(z.boolean()),
    }),
    response: () => Alias(),
    errors: ["NOT_FOUND", "VALIDATION_FAILED"],
  },
  "canary.forwarding.start": { response: () => Forwarding(), errors: ["RATE_LIMITED", "SERVICE_UNAVAILABLE"] },
  "canary.forwarding.confirm": {
    body: () => z.object({ code: z.string().check(z.regex(/^\d{3} ?\d{3}$/)) }),
    response: () => Forwarding(),
    errors: ["VALIDATION_FAILED", "CHALLENGE_INVALID", "RATE_LIMITED"],
  },
  "canary.forwarding.stop": { response: () => Forwarding(), errors: [] },
  "canary.messages.list": {
    query: () => z.object({ aliasId: z.optional(Id) }),
    response: () => z.object({ messages: z.array(AliasMessage()) }),
    errors: [],
  },
  "canary.messages.get": {
    params: () => byId,
    response: () => z.extend(AliasMessage(), { text: z.string(), links: z.array(z.string()) }),
    errors: ["NOT_FOUND"],
  },
  "canary.messages.delete": { params: () => byId, errors: ["NOT_FOUND"] },
  "canary.aliases.events": {
    params: () => byId,
    response: () => z.object({
      events: z.array(
        z.object({
          id: Id,
          kind: z.enum(["received", "unexpected_sender", "disabled"]),
          senderDomain: z.nullable(z.string()),
          occurredAt: Time,
        }),
      ),
    }),
    errors: ["NOT_FOUND"],
  },

  "relay.servers": { response: () => z.object({ servers: z.array(RelayServer()) }), errors: [] },
  "relay.peers.list": {
    response: () => z.object({ peers: z.array(RelayPeer()), limit: int() }),
    errors: [],
  },
  "relay.peers.create": {
    body: () => z.object({
      serverId: Id,
      label: text(1, 40),
      clientPublicKey: WireGuardKey,
      profile: RouteProfileKey,
    }),
    response: () => z.object({ peer: RelayPeer(), config: RelayPeerConfig() }),
    errors: ["NOT_FOUND", "LIMIT_REACHED", "CONFLICT", "SERVICE_UNAVAILABLE"],
  },
  "relay.peers.revoke": { params: () => byId, errors: ["NOT_FOUND"] },
  "routes.profiles.list": {
    response: () => z.object({ profiles: z.array(RouteProfile()), customizable: z.boolean() }),
    errors: [],
  },
  "routes.profiles.update": {
    params: () => z.object({ key: RouteProfileKey }),
    body: () => z.object({ settings: z.nullable(RouteSettings()) }),
    response: () => RouteProfile(),
    errors: [],
  },

  "users.me": {
    response: () => z.object({
      id: Id,
      email: z.string(),
      displayName: z.nullable(z.string()),
      createdAt: Time,
    }),
    errors: ["UNAUTHENTICATED"],
  },
  "users.delete": {
    body: () => z.object({ password: Password, code: z.optional(OtpCode) }),
    errors: ["INVALID_CREDENTIALS", "TWO_FACTOR_INVALID", "RATE_LIMITED", "UNAUTHENTICATED"],
  },

  // Routes of the extension, the web site and support that the desktop interface never calls;
  // only their path parameters are described.
  "support.tickets.get": { params: () => byId, errors: [] },
  "support.tickets.reply": { params: () => byId, errors: [] },
  "support.tickets.close": { params: () => byId, errors: [] },
  "content.list": { params: () => z.object({ type: z.string().check(z.minLength(1)) }), errors: [] },
  "content.get": {
    params: () => z.object({ type: z.string().check(z.minLength(1)), slug: z.string().check(z.minLength(1)) }),
    errors: [],
  },
  "tripwires.hit": { params: () => z.object({ token: z.string().check(z.minLength(1)) }), errors: [] },

  // The staff console's routes, listed for the contract's completeness; only their path
  // parameters are described.
  "admin.content.update": { params: () => byId, errors: [] },
  "admin.content.publish": { params: () => byId, errors: [] },
  "admin.content.revisions": { params: () => byId, errors: [] },
  "admin.content.remove": { params: () => byId, errors: [] },
  "admin.support.get": { params: () => byId, errors: [] },
  "admin.support.reply": { params: () => byId, errors: [] },
  "admin.support.update": { params: () => byId, errors: [] },
  "admin.staff.update": { params: () => byId, errors: [] },
  "admin.staff.reset-access": { params: () => byId, errors: [] },
  "admin.customers.get": { params: () => byId, errors: [] },
  "admin.customers.action": { params: () => byId, errors: [] },
} as const;

// A route's schemas as built, in place of the functions that build them.
type Built<S> = { readonly [F in keyof S]: S[F] extends () => infer T ? T : S[F] };
export type Shapes = { readonly [K in keyof typeof shapes]: Built<(typeof shapes)[K]> };
