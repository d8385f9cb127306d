// Request and reply schemas of the service routes, by route id. The route table itself (method,
// path, auth, success status) comes from contract/routes.json, which the program embeds too; this
// file adds what only the interface needs. Every route with ":name" segments needs `params`, and
// a 204 route has no `response`: the contract refuses to load otherwise.
import { z } from "./zod";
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

const int = () => z.number().int();
const text = (min: number, max: number) => z.string().trim().min(min).max(max);
const byId = z.object({ id: Id });

const Session = z.object({
  accessToken: z.string(),
  accessTokenExpiresAt: Time,
  refreshToken: z.string().optional(),
  sessionId: Id,
});

// At least one member: the service refuses an update that changes nothing.
const someField = <T extends z.ZodObject>(schema: T) =>
  schema.refine((value) => Object.values(value).some((v) => v !== undefined), {
    message: "at least one field",
  });

export const shapes = {
  // Account routes, called by the program's account commands, never by the interface.
  "auth.register": {
    body: z.object({ email: Email, password: NewPassword, client: ClientKind }),
    response: Session,
    errors: ["VALIDATION_FAILED", "EMAIL_TAKEN", "PASSWORD_TOO_WEAK", "RATE_LIMITED"],
  },
  "auth.login": {
    body: z.object({ email: Email, password: Password, client: ClientKind }),
    response: z.union([
      Session,
      z.object({ twoFactorRequired: z.literal(true), challenge: OpaqueToken, expiresAt: Time }),
    ]),
    errors: ["VALIDATION_FAILED", "INVALID_CREDENTIALS", "ACCOUNT_LOCKED", "RATE_LIMITED"],
  },
  "auth.login.2fa": {
    body: z.object({ challenge: OpaqueToken, code: OtpCode, client: ClientKind }),
    response: Session,
    errors: ["CHALLENGE_INVALID", "TWO_FACTOR_INVALID", "RATE_LIMITED"],
  },
  "auth.password.reset": {
    body: z.object({ token: OpaqueToken, password: NewPassword }),
    errors: ["TOKEN_INVALID", "PASSWORD_TOO_WEAK", "RATE_LIMITED"],
  },
  "auth.refresh": {
    body: z.object({ refreshToken: z.string().optional() }),
    response: Session,
    errors: ["UNAUTHENTICATED"],
  },
  "auth.logout": { errors: ["UNAUTHENTICATED"] },

  "auth.2fa.status": {
    response: z.object({ enabled: z.boolean(), enabledAt: Time.nullable(), recoveryCodesLeft: int() }),
    errors: ["UNAUTHENTICATED"],
  },
  "auth.2fa.setup": {
    body: z.object({ password: Password }),
    response: z.object({ secret: z.string(), otpauthUri: z.string() }),
    errors: ["INVALID_CREDENTIALS", "CONFLICT", "RATE_LIMITED", "UNAUTHENTICATED"],
  },
  "auth.2fa.enable": {
    body: z.object({ code: OtpCode }),
    response: RecoveryCodes,
    errors: ["TWO_FACTOR_INVALID", "NOT_FOUND", "CONFLICT", "RATE_LIMITED", "UNAUTHENTICATED"],
  },
  "auth.2fa.disable": {
    body: z.object({ password: Password, code: OtpCode }),
    errors: [
      "INVALID_CREDENTIALS",
      "TWO_FACTOR_INVALID",
      "NOT_FOUND",
      "RATE_LIMITED",
      "UNAUTHENTICATED",
    ],
  },
  "auth.2fa.recovery-codes": {
    body: z.object({ password: Password, code: OtpCode }),
    response: RecoveryCodes,
    errors: [
      "INVALID_CREDENTIALS",
      "TWO_FACTOR_INVALID",
      "NOT_FOUND",
      "RATE_LIMITED",
      "UNAUTHENTICATED",
    ],
  },
  "auth.password.change": {
    body: z.object({ currentPassword: Password, newPassword: NewPassword }),
    errors: ["INVALID_CREDENTIALS", "PASSWORD_TOO_WEAK", "UNAUTHENTICATED", "RATE_LIMITED"],
  },
  "auth.sessions.list": {
    response: z.object({ sessions: z.array(SessionInfo) }),
    errors: ["UNAUTHENTICATED"],
  },
  "auth.sessions.revoke-others": { errors: ["UNAUTHENTICATED"] },
  "auth.security-events": {
    response: z.object({
      events: z.array(
        z.object({
          kind: z.string(),
          severity: z.enum(["info", "warn", "high", "critical"]),
          createdAt: Time,
          network: z.string().nullable(),
        }),
      ),
    }),
    errors: ["UNAUTHENTICATED"],
  },
  "auth.sessions.revoke": { params: byId, errors: ["UNAUTHENTICATED", "NOT_FOUND"] },

  "accounts.providers": {
    response: z.object({ providers: z.array(Provider) }),
    errors: ["UNAUTHENTICATED"],
  },
  "accounts.list": {
    response: z.object({ accounts: z.array(VerifiedAccount) }),
    errors: ["UNAUTHENTICATED"],
  },
  "accounts.bio-code.start": {
    body: z.object({ provider: ProviderId, handle: text(1, 64) }),
    response: z.object({ challengeId: Id, code: z.string(), profileUrl: z.string(), expiresAt: Time }),
    errors: ["VALIDATION_FAILED", "PROVIDER_NOT_CONFIGURED"],
  },
  "accounts.bio-code.check": {
    params: byId,
    response: VerifiedAccount,
    errors: ["NOT_FOUND", "VERIFICATION_FAILED", "UPSTREAM_UNAVAILABLE", "CONFLICT"],
  },
  "accounts.update": {
    params: byId,
    body: z.object({ groupId: Id.nullable() }),
    response: VerifiedAccount,
    errors: ["NOT_FOUND"],
  },
  "accounts.remove": { params: byId, errors: ["NOT_FOUND"] },

  "scans.start": { response: Scan, errors: ["SCAN_IN_PROGRESS", "SEED_NOT_VERIFIED"] },
  "scans.latest": {
    response: z.object({ scan: Scan.nullable() }),
    errors: ["UNAUTHENTICATED"],
  },

  "graph.get": { response: IdentityGraph, errors: [] },
  "graph.nodes.update": {
    params: byId,
    body: someField(
      z.object({
        verification: z.enum(["confirmed_by_user", "dismissed"]).optional(),
        groupId: Id.nullable().optional(),
        sensitivity: z.number().min(0).max(1).optional(),
      }),
    ),
    response: GraphNode,
    errors: ["NOT_FOUND", "VALIDATION_FAILED"],
  },
  "graph.snapshots": {
    response: z.object({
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
  "graph.snapshots.get": { params: byId, response: GraphWithoutScan, errors: ["NOT_FOUND"] },

  "groups.list": {
    response: z.object({ groups: z.array(IdentityGroup), separations: z.array(Separation) }),
    errors: ["UNAUTHENTICATED"],
  },
  "groups.create": {
    body: z.object({ name: text(1, 40), kind: GroupKind }),
    response: IdentityGroup,
    errors: ["VALIDATION_FAILED", "CONFLICT"],
  },
  "groups.update": {
    params: byId,
    body: z.object({ name: text(1, 40) }),
    response: IdentityGroup,
    errors: ["NOT_FOUND"],
  },
  "groups.delete": { params: byId, errors: ["NOT_FOUND"] },
  "groups.separations.set": {
    body: z.object({ rules: z.array(Separation).max(100) }),
    response: z.object({ separations: z.array(Separation) }),
    errors: ["VALIDATION_FAILED", "NOT_FOUND"],
  },

  "actions.list": { response: z.object({ actions: z.array(Action) }), errors: ["UNAUTHENTICATED"] },
  "actions.start": {
    body: z.object({
      fixId: z.string().min(1).max(200),
      kind: z.string().min(1).max(40),
      title: z.string().min(1).max(200),
      estimatedDelta: int().min(0).max(100),
    }),
    response: Action,
    errors: ["VALIDATION_FAILED"],
  },
  "actions.update": {
    params: byId,
    body: z.object({ status: z.enum(["in_progress", "completed", "dismissed"]) }),
    response: Action,
    errors: ["NOT_FOUND"],
  },

  "connections.list": {
    response: z.object({
      browsers: z.array(BrowserConnection),
      mailboxes: z.array(MailboxConnection),
    }),
    errors: ["UNAUTHENTICATED"],
  },
  "connections.browser.pairing": {
    response: z.object({ code: z.string(), expiresAt: Time }),
    errors: ["UNAUTHENTICATED", "RATE_LIMITED"],
  },
  "connections.remove": { params: byId, errors: ["UNAUTHENTICATED", "NOT_FOUND"] },
  "connections.findings.list": {
    query: z.object({ kind: FindingKind.optional() }),
    response: z.object({ findings: z.array(MailFinding) }),
    errors: ["UNAUTHENTICATED"],
  },
  "connections.findings.update": {
    params: byId,
    body: z.object({ status: FindingStatus }),
    response: MailFinding,
    errors: ["UNAUTHENTICATED", "NOT_FOUND"],
  },
  // Sent by the program itself (mailbox registration and the findings upload).
  "connections.mailboxes.add": {
    body: z.object({ address: Email, provider: MailProviderId, authMethod: MailAuthMethod }),
    response: MailboxConnection,
    errors: ["UNAUTHENTICATED", "CONFLICT", "VALIDATION_FAILED"],
  },
  "connections.mailboxes.findings": {
    params: byId,
    body: z.object({
      scannedAt: Time,
      findings: z
        .array(
          z.object({
            kind: FindingKind,
            domain: z
              .string()
              .trim()
              .toLowerCase()
              .min(3)
              .max(253)
              .regex(/^(?!-)[a-z0-9-]{1,63}(?:\.(?!-)[a-z0-9-]{1,63})+$/),
            category: FindingCategory.nullable(),
            firstSeenAt: Time,
            lastSeenAt: Time,
            count: int().min(1).max(100_000),
          }),
        )
        .max(2000),
    }),
    response: z.object({ added: int(), updated: int(), alerts: int() }),
    errors: ["UNAUTHENTICATED", "NOT_FOUND", "VALIDATION_FAILED"],
  },

  "tripwires.list": {
    response: z.object({ tripwires: z.array(Tripwire), limit: int() }),
    errors: [],
  },
  "tripwires.create": {
    body: z.object({
      kind: TripwireKind,
      label: text(1, 80),
      destination: TripwireDestination.nullable().default(null),
    }),
    response: Tripwire,
    errors: ["LIMIT_REACHED", "VALIDATION_FAILED"],
  },
  "tripwires.update": {
    params: byId,
    body: z.object({
      label: text(1, 80).optional(),
      destination: TripwireDestination.nullable().optional(),
      status: z.enum(["active", "disabled"]).optional(),
    }),
    response: Tripwire,
    errors: ["NOT_FOUND", "VALIDATION_FAILED"],
  },
  "tripwires.delete": { params: byId, errors: ["NOT_FOUND"] },
  "tripwires.hits": {
    params: byId,
    response: z.object({ hits: z.array(TripwireHit) }),
    errors: ["NOT_FOUND"],
  },
  "tripwires.document": {
    params: byId,
    response: z.object({ fileName: z.string(), contentBase64: z.string() }),
    errors: ["NOT_FOUND", "VALIDATION_FAILED"],
  },

  "datatree.list": { response: z.object({ items: z.array(DataItem), limit: int() }), errors: [] },
  "datatree.create": {
    body: z.object({
      kind: DataItemKind,
      value: text(1, 200),
      group: text(1, 40).default("Personal"),
      note: z.string().trim().max(300).nullable().default(null),
    }),
    response: DataItem,
    errors: ["LIMIT_REACHED", "CONFLICT", "VALIDATION_FAILED"],
  },
  "datatree.update": {
    params: byId,
    body: z.object({
      value: text(1, 200).optional(),
      group: text(1, 40).optional(),
      note: z.string().trim().max(300).nullable().optional(),
    }),
    response: DataItem,
    errors: ["NOT_FOUND", "CONFLICT", "VALIDATION_FAILED"],
  },
  "datatree.delete": { params: byId, errors: ["NOT_FOUND"] },
  "radar.view": { response: LeakRadarView, errors: [] },

  "letters.list": { response: z.object({ letters: z.array(Letter), limit: int() }), errors: [] },
  "letters.create": {
    body: LetterFields.extend({ kind: LetterKind, language: LetterLanguage }),
    response: Letter,
    errors: ["LIMIT_REACHED", "VALIDATION_FAILED"],
  },
  "letters.update": {
    params: byId,
    body: LetterFields.partial().extend({
      status: LetterStatus.optional(),
      sentAt: Time.optional(),
    }),
    response: Letter,
    errors: ["NOT_FOUND", "VALIDATION_FAILED"],
  },
  "letters.delete": { params: byId, errors: ["NOT_FOUND"] },
  "reports.monthly": {
    query: z.object({ month: ReportMonth }),
    response: MonthlyReport,
    errors: ["VALIDATION_FAILED"],
  },

  "dns.get": { response: DnsState, errors: [] },
  "dns.create": {
    body: z.object({ profile: DnsProfile.default("standard") }),
    response: DnsState,
    errors: ["SERVICE_UNAVAILABLE", "RATE_LIMITED"],
  },
  "dns.update": { body: z.object({ profile: DnsProfile }), response: DnsState, errors: ["NOT_FOUND"] },
  "dns.delete": { errors: [] },

  "lock.active": { response: z.object({ incident: Incident.nullable() }), errors: [] },
  "lock.start": { response: Incident, errors: ["CONFLICT"] },
  "lock.steps.update": {
    params: z.object({ id: Id, key: LockStepKey }),
    body: z.object({ status: z.enum(["pending", "done", "skipped"]) }),
    response: Incident,
    errors: ["NOT_FOUND"],
  },
  "lock.finish": {
    params: byId,
    body: z.object({ outcome: z.enum(["completed", "cancelled"]) }),
    response: Incident,
    errors: ["NOT_FOUND"],
  },

  "watch.settings.get": { response: WatchSettings, errors: [] },
  "watch.settings.update": {
    body: someField(
      z.object({
        enabled: z.boolean().optional(),
        intervalHours: int().min(1).max(720).optional(),
      }),
    ),
    response: WatchSettings,
    errors: ["VALIDATION_FAILED"],
  },
  // The query travels as text; the service reads `limit` as an integer 1 to 200 (default 50).
  "watch.events.list": {
    query: z.object({ limit: z.string().regex(/^(?:[1-9]\d?|1\d\d|200)$/).optional() }),
    response: z.object({ events: z.array(WatchEvent), unread: int() }),
    errors: [],
  },
  "watch.events.read": { body: z.object({ ids: z.array(Id).max(200).optional() }), errors: [] },
  "watch.run": { response: Scan, errors: ["SCAN_IN_PROGRESS", "SEED_NOT_VERIFIED"] },

  "reborn.brokers": { response: z.object({ brokers: z.array(Broker) }), errors: [] },
  "reborn.removals.list": {
    response: z.object({
      removals: z.array(Removal),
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
    body: z.object({ brokerId: z.string().min(1).max(64).nullable(), label: text(1, 160) }),
    response: Removal,
    errors: ["NOT_FOUND", "LIMIT_REACHED"],
  },
  "reborn.removals.update": {
    params: byId,
    body: z.object({ status: RemovalStatus.exclude(["queued"]) }),
    response: Removal,
    errors: ["NOT_FOUND"],
  },
  "reborn.removals.delete": { params: byId, errors: ["NOT_FOUND"] },

  "mirror.candidates.list": {
    response: z.object({ candidates: z.array(MirrorCandidate), lastCheckedAt: Time.nullable() }),
    errors: [],
  },
  "mirror.check": {
    response: z.object({ checked: int(), found: int() }),
    errors: ["SEED_NOT_VERIFIED", "UPSTREAM_UNAVAILABLE"],
  },
  "mirror.candidates.update": {
    params: byId,
    body: z.object({ status: z.enum(["open", "reported", "dismissed", "confirmed_by_user"]) }),
    response: MirrorCandidate,
    errors: ["NOT_FOUND"],
  },

  "canary.aliases.list": {
    response: z.object({
      aliases: z.array(Alias),
      domain: z.string(),
      limit: int().nullable(),
      named: z.object({ used: int(), limit: int().nullable() }),
      receiving: z.boolean(),
      forwarding: Forwarding,
    }),
    errors: [],
  },
  "canary.aliases.create": {
    body: z.object({
      label: text(1, 80),
      serviceDomain: ServiceDomain.nullable(),
      name: CanaryName.optional(),
      forward: z.boolean().optional(),
    }),
    response: Alias,
    errors: ["LIMIT_REACHED", "CONFLICT", "VALIDATION_FAILED"],
  },
  "canary.names.check": {
    body: z.object({ name: z.string().max(200) }),
    response: z.object({
      available: z.boolean(),
      reason: z.enum(["invalid", "reserved", "taken"]).nullable(),
    }),
    errors: ["RATE_LIMITED"],
  },
  "canary.aliases.delete": { params: byId, errors: ["NOT_FOUND"] },
  "canary.aliases.update": {
    params: byId,
    body: z.object({
      label: text(1, 80).optional(),
      serviceDomain: ServiceDomain.nullable().optional(),
      status: z.enum(["active", "disabled"]).optional(),
      forward: z.boolean().optional(),
    }),
    response: Alias,
    errors: ["NOT_FOUND", "VALIDATION_FAILED"],
  },
  "canary.forwarding.start": { response: Forwarding, errors: ["RATE_LIMITED", "SERVICE_UNAVAILABLE"] },
  "canary.forwarding.confirm": {
    body: z.object({ code: z.string().regex(/^\d{3} ?\d{3}$/) }),
    response: Forwarding,
    errors: ["VALIDATION_FAILED", "CHALLENGE_INVALID", "RATE_LIMITED"],
  },
  "canary.forwarding.stop": { response: Forwarding, errors: [] },
  "canary.messages.list": {
    query: z.object({ aliasId: Id.optional() }),
    response: z.object({ messages: z.array(AliasMessage) }),
    errors: [],
  },
  "canary.messages.get": {
    params: byId,
    response: AliasMessage.extend({ text: z.string(), links: z.array(z.string()) }),
    errors: ["NOT_FOUND"],
  },
  "canary.messages.delete": { params: byId, errors: ["NOT_FOUND"] },
  "canary.aliases.events": {
    params: byId,
    response: z.object({
      events: z.array(
        z.object({
          id: Id,
          kind: z.enum(["received", "unexpected_sender", "disabled"]),
          senderDomain: z.string().nullable(),
          occurredAt: Time,
        }),
      ),
    }),
    errors: ["NOT_FOUND"],
  },

  "relay.servers": { response: z.object({ servers: z.array(RelayServer) }), errors: [] },
  "relay.peers.list": {
    response: z.object({ peers: z.array(RelayPeer), limit: int() }),
    errors: [],
  },
  "relay.peers.create": {
    body: z.object({
      serverId: Id,
      label: text(1, 40),
      clientPublicKey: WireGuardKey,
      profile: RouteProfileKey,
    }),
    response: z.object({ peer: RelayPeer, config: RelayPeerConfig }),
    errors: ["NOT_FOUND", "LIMIT_REACHED", "CONFLICT", "SERVICE_UNAVAILABLE"],
  },
  "relay.peers.revoke": { params: byId, errors: ["NOT_FOUND"] },
  "routes.profiles.list": {
    response: z.object({ profiles: z.array(RouteProfile), customizable: z.boolean() }),
    errors: [],
  },
  "routes.profiles.update": {
    params: z.object({ key: RouteProfileKey }),
    body: z.object({ settings: RouteSettings.nullable() }),
    response: RouteProfile,
    errors: [],
  },

  "users.me": {
    response: z.object({
      id: Id,
      email: z.string(),
      displayName: z.string().nullable(),
      createdAt: Time,
    }),
    errors: ["UNAUTHENTICATED"],
  },
  "users.delete": {
    body: z.object({ password: Password, code: OtpCode.optional() }),
    errors: ["INVALID_CREDENTIALS", "TWO_FACTOR_INVALID", "RATE_LIMITED", "UNAUTHENTICATED"],
  },

  // Routes of the extension, the web site and support that the desktop interface never calls;
  // only their path parameters are described.
  "support.tickets.get": { params: byId, errors: [] },
  "support.tickets.reply": { params: byId, errors: [] },
  "support.tickets.close": { params: byId, errors: [] },
  "content.list": { params: z.object({ type: z.string().min(1) }), errors: [] },
  "content.get": {
    params: z.object({ type: z.string().min(1), slug: z.string().min(1) }),
    errors: [],
  },
  "tripwires.hit": { params: z.object({ token: z.string().min(1) }), errors: [] },

  // The staff console's routes, listed for the contract's completeness; only their path
  // parameters are described.
  "admin.content.update": { params: byId, errors: [] },
  "admin.content.publish": { params: byId, errors: [] },
  "admin.content.revisions": { params: byId, errors: [] },
  "admin.content.remove": { params: byId, errors: [] },
  "admin.support.get": { params: byId, errors: [] },
  "admin.support.reply": { params: byId, errors: [] },
  "admin.support.update": { params: byId, errors: [] },
  "admin.staff.update": { params: byId, errors: [] },
  "admin.staff.reset-access": { params: byId, errors: [] },
  "admin.customers.get": { params: byId, errors: [] },
  "admin.customers.action": { params: byId, errors: [] },
} as const;

export type Shapes = typeof shapes;
