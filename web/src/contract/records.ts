// Records that several pages read, in the order the service sends their fields. Unknown fields
// are dropped by the parse; a missing required field fails it.
//
// Each record's schema is built the first time it is asked for (`GraphNode()`), not when the
// script loads: a start reads two or three of them, and building all of them would cost the
// overview's first render some tens of milliseconds of script work and a heap that grows by
// fresh pages.
import { built_once } from "./once";
import { z } from "./zod_mini";
import {
  BreachSeverity,
  BrowserId,
  ClientKind,
  Coverage,
  DataItemKind,
  DnsProfile,
  FindingCategory,
  FindingKind,
  FindingStatus,
  GroupKind,
  Id,
  IsoDate,
  LetterKind,
  LetterLanguage,
  LetterStatus,
  LockStepKey,
  MailAuthMethod,
  MailProviderId,
  MatchSource,
  NodeKind,
  ProviderId,
  Publicity,
  Relation,
  RemovalStatus,
  ReportMonth,
  RouteProfileKey,
  Time,
  TripwireKind,
  Verification,
  WatchEventKind,
} from "./values";

const int = () => z.number().check(z.int());
const unit = () => z.number().check(z.gte(0), z.lte(1));

export const Scan = built_once(() => z.object({
  id: Id,
  status: z.enum(["queued", "running", "completed", "failed"]),
  trigger: z.enum(["manual", "scheduled", "lock", "onboarding"]),
  startedAt: z.nullable(Time),
  finishedAt: z.nullable(Time),
  score: z.nullable(int()),
  errorCode: z.nullable(z.string()),
}));
export type Scan = z.output<ReturnType<typeof Scan>>;

export const GraphNode = built_once(() => z.object({
  id: Id,
  kind: NodeKind,
  label: z.string(),
  sensitivity: unit(),
  publicity: Publicity,
  groupId: z.nullable(Id),
  verification: Verification,
  provider: z.nullable(z.string()),
  url: z.nullable(z.string()),
  firstSeenAt: Time,
  lastSeenAt: Time,
}));
export type GraphNode = z.output<ReturnType<typeof GraphNode>>;

export const GraphEdge = built_once(() => z.object({
  id: Id,
  from: Id,
  to: Id,
  relation: Relation,
  confidence: unit(),
  firstSeenAt: Time,
}));
export type GraphEdge = z.output<ReturnType<typeof GraphEdge>>;

export const IdentityGroup = built_once(() => z.object({ id: Id, name: z.string(), kind: GroupKind }));
export type IdentityGroup = z.output<ReturnType<typeof IdentityGroup>>;

export const Separation = built_once(() => z.object({
  a: Id,
  b: Id,
  intent: z.enum(["keep_separate", "linking_ok"]),
}));
export type Separation = z.output<ReturnType<typeof Separation>>;

export const GraphWithoutScan = built_once(() => z.object({
  nodes: z.array(GraphNode()),
  edges: z.array(GraphEdge()),
  groups: z.array(IdentityGroup()),
  separations: z.array(Separation()),
}));
export const IdentityGraph = built_once(() => z.extend(GraphWithoutScan(), { lastScan: z.nullable(Scan()) }));
export type IdentityGraph = z.output<ReturnType<typeof IdentityGraph>>;

export const Provider = built_once(() => z.object({
  id: ProviderId,
  name: z.string(),
  category: GroupKind,
  handleHint: z.string(),
  bioField: z.string(),
  available: z.boolean(),
  verifyWith: z.array(z.enum(["bio", "browser"])),
  scannedBy: z.enum(["lumarth", "browser"]),
}));
export type Provider = z.output<ReturnType<typeof Provider>>;

export const VerifiedAccount = built_once(() => z.object({
  id: Id,
  provider: ProviderId,
  handle: z.string(),
  profileUrl: z.string(),
  groupId: z.nullable(Id),
  verifiedAt: Time,
  verificationMethod: z.enum(["bio_code", "browser"]),
}));
export type VerifiedAccount = z.output<ReturnType<typeof VerifiedAccount>>;

export const Action = built_once(() => z.object({
  id: Id,
  fixId: z.string(),
  kind: z.string(),
  title: z.string(),
  status: z.enum(["in_progress", "completed", "verified", "dismissed"]),
  estimatedDelta: int(),
  createdAt: Time,
  updatedAt: Time,
}));
export type Action = z.output<ReturnType<typeof Action>>;

export const BrowserConnection = built_once(() => z.object({
  id: Id,
  browser: BrowserId,
  label: z.string(),
  extensionVersion: z.string(),
  verifiedAt: Time,
  lastSeenAt: z.nullable(Time),
}));
export type BrowserConnection = z.output<ReturnType<typeof BrowserConnection>>;

export const MailboxConnection = built_once(() => z.object({
  id: Id,
  address: z.string(),
  provider: MailProviderId,
  authMethod: MailAuthMethod,
  verifiedAt: Time,
  lastScanAt: z.nullable(Time),
  openFindings: int(),
}));
export type MailboxConnection = z.output<ReturnType<typeof MailboxConnection>>;

export const MailFinding = built_once(() => z.object({
  id: Id,
  connectionId: Id,
  kind: FindingKind,
  domain: z.string(),
  category: z.nullable(FindingCategory),
  firstSeenAt: Time,
  lastSeenAt: Time,
  count: int(),
  status: FindingStatus,
}));
export type MailFinding = z.output<ReturnType<typeof MailFinding>>;

export const WatchSettings = built_once(() => z.object({
  enabled: z.boolean(),
  intervalHours: int(),
  minIntervalHours: int(),
  nextRunAt: z.nullable(Time),
  lastRunAt: z.nullable(Time),
  boosted: z.boolean(),
}));
export type WatchSettings = z.output<ReturnType<typeof WatchSettings>>;

export const WatchEvent = built_once(() => z.object({
  id: Id,
  kind: WatchEventKind,
  severity: z.enum(["info", "attention", "exposed"]),
  title: z.string(),
  detail: z.string(),
  estimatedImpact: z.nullable(int()),
  discoveredAt: Time,
  read: z.boolean(),
  letter: z._default(
    z.nullable(z.object({ company: z.string(), reference: z.string(), leakedTo: z.string() })),
    null,
  ),
}));
export type WatchEvent = z.output<ReturnType<typeof WatchEvent>>;

export const Tripwire = built_once(() => z.object({
  id: Id,
  kind: TripwireKind,
  label: z.string(),
  url: z.string(),
  destination: z.nullable(z.string()),
  status: z.enum(["active", "disabled"]),
  createdAt: Time,
  lastTriggeredAt: z.nullable(Time),
  triggerCount: int(),
}));
export type Tripwire = z.output<ReturnType<typeof Tripwire>>;

export const TripwireHit = built_once(() => z.object({
  id: Id,
  occurredAt: Time,
  network: z.nullable(z.string()),
  client: z.string(),
  automated: z.boolean(),
}));
export type TripwireHit = z.output<ReturnType<typeof TripwireHit>>;

export const Alias = built_once(() => z.object({
  id: Id,
  address: z.string(),
  kind: z.enum(["random", "named"]),
  label: z.string(),
  serviceDomain: z.nullable(z.string()),
  status: z.enum(["active", "disabled"]),
  createdAt: Time,
  received: int(),
  unexpected: int(),
  lastReceivedAt: z.nullable(Time),
  forward: z.boolean(),
}));
export type Alias = z.output<ReturnType<typeof Alias>>;

export const AliasMessage = built_once(() => z.object({
  id: Id,
  aliasId: Id,
  senderDomain: z.nullable(z.string()),
  senderVerified: z.boolean(),
  subject: z.string(),
  preview: z.string(),
  receivedAt: Time,
  expiresAt: Time,
}));
export type AliasMessage = z.output<ReturnType<typeof AliasMessage>>;

export const Forwarding = built_once(() => z.object({
  available: z.boolean(),
  verified: z.boolean(),
  to: z.nullable(z.string()),
}));
export type Forwarding = z.output<ReturnType<typeof Forwarding>>;

export const DataItem = built_once(() => z.object({
  id: Id,
  kind: DataItemKind,
  value: z.string(),
  group: z.string(),
  note: z.nullable(z.string()),
  coverage: Coverage,
  createdAt: Time,
}));
export type DataItem = z.output<ReturnType<typeof DataItem>>;

export const Breach = built_once(() => z.object({
  name: z.string(),
  title: z.string(),
  domain: z.string(),
  breachDate: z.nullable(z.string()),
  addedAt: Time,
  pwnCount: int(),
  dataClasses: z.array(z.string()),
  verified: z.boolean(),
  severity: BreachSeverity,
  matchedBy: z.array(MatchSource),
  actions: z.array(z.string()),
}));
export type Breach = z.output<ReturnType<typeof Breach>>;

export const BreachNotice = built_once(() => z.object({
  domain: z.string(),
  firstSeenAt: Time,
  lastSeenAt: Time,
  count: int(),
}));

export const LeakRadarView = built_once(() => z.object({
  risk: z.enum(["none", "low", "medium", "high"]),
  servicesChecked: int(),
  breaches: z.array(Breach()),
  notices: z.array(BreachNotice()),
  canaryLeaks: int(),
  catalogUpdatedAt: z.nullable(Time),
  catalogSize: int(),
}));
export type LeakRadarView = z.output<ReturnType<typeof LeakRadarView>>;

export const LetterFields = built_once(() => z.object({
  company: z.string().check(z.trim(), z.minLength(1), z.maxLength(120)),
  contact: z.string().check(z.minLength(3), z.maxLength(300)),
  name: z.string().check(z.minLength(1), z.maxLength(120)),
  identifiers: z.array(z.string().check(z.minLength(1), z.maxLength(200))).check(z.maxLength(20)),
  reference: z.nullable(z.string().check(z.maxLength(200))),
  leakedTo: z.nullable(z.string().check(z.maxLength(200))),
  leakedOn: z._default(z.nullable(IsoDate), null),
  note: z.nullable(z.string().check(z.maxLength(1000))),
}));

export const Letter = built_once(() => z.extend(LetterFields(), {
  id: Id,
  kind: LetterKind,
  language: LetterLanguage,
  status: LetterStatus,
  createdAt: Time,
  sentAt: z.nullable(Time),
  dueAt: z.nullable(Time),
  answeredAt: z.nullable(Time),
  overdue: z.boolean(),
}));
export type Letter = z.output<ReturnType<typeof Letter>>;

export const ReportCounts = built_once(() => z.object({
  score: z.nullable(int()),
  scans: int(),
  alerts: int(),
  exposedAlerts: int(),
  canaryMail: int(),
  canaryLeaks: int(),
  tripwireOpenings: int(),
  newBreaches: int(),
  removalsSubmitted: int(),
  removalsConfirmed: int(),
  removalsReappeared: int(),
  lettersSent: int(),
  lettersAnswered: int(),
}));

export const MonthlyReport = built_once(() => z.object({
  month: ReportMonth,
  generatedAt: Time,
  scoreAtStart: z.nullable(int()),
  current: ReportCounts(),
  previous: ReportCounts(),
  protectedNow: z.object({
    verifiedAccounts: int(),
    canaryAddresses: int(),
    tripwires: int(),
    dataItems: int(),
    lettersOpen: int(),
    lettersOverdue: int(),
  }),
  breaches: z.array(
    z.object({ title: z.string(), domain: z.string(), dataClasses: z.array(z.string()) }),
  ),
  recommendations: z.array(z.string()),
}));
export type MonthlyReport = z.output<ReturnType<typeof MonthlyReport>>;

export const Broker = built_once(() => z.object({
  id: z.string(),
  name: z.string(),
  domain: z.string(),
  optOutUrl: z.string(),
  optOutMethod: z.enum(["web_form", "email", "postal", "account_required"]),
  jurisdictions: z.array(z.string()),
  recheckDays: int(),
  instructions: z.string(),
}));
export type Broker = z.output<ReturnType<typeof Broker>>;

export const Removal = built_once(() => z.object({
  id: Id,
  broker: z.nullable(
    z.object({ id: z.string(), name: z.string(), domain: z.string(), optOutUrl: z.string() }),
  ),
  label: z.string(),
  status: RemovalStatus,
  submittedAt: z.nullable(Time),
  removedAt: z.nullable(Time),
  lastCheckedAt: z.nullable(Time),
  nextCheckAt: z.nullable(Time),
  recurrenceCount: int(),
  createdAt: Time,
}));
export type Removal = z.output<ReturnType<typeof Removal>>;

export const MirrorCandidate = built_once(() => z.object({
  id: Id,
  provider: ProviderId,
  handle: z.string(),
  profileUrl: z.string(),
  reportUrl: z.string(),
  signals: z.record(z.string(), z.number()),
  score: z.number(),
  label: z.enum(["possible_impersonation", "high_similarity", "review_recommended"]),
  status: z.enum(["open", "reported", "dismissed", "confirmed_by_user"]),
  detectedAt: Time,
  forAccount: z.object({ id: Id, provider: ProviderId, handle: z.string() }),
}));
export type MirrorCandidate = z.output<ReturnType<typeof MirrorCandidate>>;

export const Incident = built_once(() => z.object({
  id: Id,
  status: z.enum(["active", "completed", "cancelled"]),
  startedAt: Time,
  completedAt: z.nullable(Time),
  monitoringBoostUntil: z.nullable(Time),
  steps: z.array(
    z.object({
      key: LockStepKey,
      status: z.enum(["pending", "done", "skipped"]),
      completedAt: z.nullable(Time),
    }),
  ),
}));
export type Incident = z.output<ReturnType<typeof Incident>>;

export const DnsState = built_once(() => z.object({
  available: z.boolean(),
  address: z.nullable(z.string()),
  profile: DnsProfile,
}));
export type DnsState = z.output<ReturnType<typeof DnsState>>;

export const RelayServer = built_once(() => z.object({
  id: Id,
  region: z.string(),
  countryCode: z.string(),
  city: z.string(),
  online: z.boolean(),
  load: z.enum(["low", "medium", "high"]),
}));
export type RelayServer = z.output<ReturnType<typeof RelayServer>>;

export const RelayPeer = built_once(() => z.object({
  id: Id,
  serverId: Id,
  label: z.string(),
  ipv4: z.string(),
  profile: RouteProfileKey,
  createdAt: Time,
}));
export type RelayPeer = z.output<ReturnType<typeof RelayPeer>>;

export const RelayPeerConfig = built_once(() => z.object({
  address: z.string(),
  dns: z.array(z.string()),
  peer: z.object({
    publicKey: z.string(),
    endpoint: z.string(),
    allowedIps: z.array(z.string()),
    persistentKeepalive: int(),
  }),
  killSwitch: z.boolean(),
}));
export type RelayPeerConfig = z.output<ReturnType<typeof RelayPeerConfig>>;

export const RouteSettings = built_once(() => z.object({
  dns: z.enum(["filtered", "plain"]),
  tunnel: z.enum(["full", "split"]),
  ipv6: z.enum(["block", "allow"]),
  killSwitch: z.boolean(),
  keepalive: int().check(z.gte(0), z.lte(60)),
}));
export type RouteSettings = z.output<ReturnType<typeof RouteSettings>>;

export const RouteProfile = built_once(() => z.object({
  key: RouteProfileKey,
  name: z.string(),
  description: z.string(),
  settings: RouteSettings(),
  customized: z.boolean(),
}));
export type RouteProfile = z.output<ReturnType<typeof RouteProfile>>;

export const SessionInfo = built_once(() => z.object({
  id: Id,
  clientKind: ClientKind,
  userAgentSummary: z.string(),
  approximateNetwork: z.nullable(z.string()),
  createdAt: Time,
  lastUsedAt: Time,
  current: z.boolean(),
}));
export type SessionInfo = z.output<ReturnType<typeof SessionInfo>>;

export const RecoveryCodes = built_once(() => z.object({ recoveryCodes: z.array(z.string()) }));
