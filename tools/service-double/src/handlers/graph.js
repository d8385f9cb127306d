// Identity graph, snapshot, scan, fix action, verified account and mail finding routes of the
// double (the identity group routes are in groups.js, on the same per-account data).
//
// demo@lumarth.test starts (and a reset returns it to) a seeded map: three verified accounts in
// three identity groups, about thirty public signals linking them, and the three scans that found
// them (DEMO_SCANS: the onboarding scan 30 days ago, once the three accounts were verified, a
// manual one 14 days ago, and Watch's weekly scan two days ago). Every item and
// link was first seen by one of those scans, at the moment it finished, and each scan left a
// snapshot of the graph. Fixes stand in every state: one in progress, one dismissed, and done ones
// the last scan confirmed, still found, or has not checked yet (marked done after it). Every
// other account starts empty (the interface then shows its setup screens). Times in the seed
// count back from the moment the double started or was reset (the store's `seededAt`, which every
// area's seed shares), so "found two days ago" is two days before what the other pages date too.
//
// A scan is queued for SCAN_QUEUED_MS, runs for SCAN_RUNNING_MS and then completes; its state is
// worked out from the clock whenever it is read, so nothing runs in the background. The first
// manual scan of the demo account also finds one new account. A scan's score is what the
// interface's exposure model gives the graph as the scan leaves it (src/model.js), under each
// lens; the scan reports the persistent lens's, the lens the interface opens on. Every completed
// scan leaves a snapshot of the graph with those scores.
//
// Reply shapes follow the route contract:
//   graph.get                 IdentityGraph {nodes, edges, groups, separations, lastScan}
//   graph.nodes.update        GraphNode; body {verification?: confirmed_by_user | dismissed,
//                             groupId?: group id | null, sensitivity?: 0..1}, at least one; 404
//                             NOT_FOUND for an unknown node or group; 400 VALIDATION_FAILED
//   graph.snapshots           {snapshots: [{id, createdAt, score, lensScores}]}, newest first
//   graph.snapshots.get       {nodes, edges, groups, separations} as the graph stood; 404
//   scans.latest              {scan: Scan | null}
//   scans.start               202 Scan (queued); 409 SCAN_IN_PROGRESS while one is queued or
//                             running; 403 SEED_NOT_VERIFIED without a verified account
//   actions.list              {actions: [Action]}, oldest first
//   actions.start             201 Action (in_progress); 400 VALIDATION_FAILED
//   actions.update            Action; 404 NOT_FOUND; 400 VALIDATION_FAILED
//   accounts.list             {accounts: [VerifiedAccount]}
//   accounts.providers        {providers: [Provider]} (the same for every account)
//   connections.findings.list {findings: [MailFinding]}, filtered by ?kind=; 400 for another kind.
//                             The demo's seed (connections_demo.js) and what recordFindings adds.
import { randomUUID } from 'node:crypto';
import { SCAN_LENS, fixOf, lensScores } from '../model.js';
import { problem, validationFailed } from '../problem.js';
import { SEED_USERS, isoTime } from '../state.js';
import { DEMO_ALIASES } from './canary.js';
import { demoFindings } from './connections_demo.js';
import { PERSON as P } from './demo_person.js';

export const SCAN_QUEUED_MS = 800;
export const SCAN_RUNNING_MS = 3200;

const DAY_MS = 24 * 3600 * 1000;
const DEMO_USER_ID = SEED_USERS[0].id;
const FINDING_KINDS = ['account', 'newsletter', 'security_alert', 'broker'];
const ACTION_STATUSES = ['in_progress', 'completed', 'dismissed'];

// Seed ids: fixed UUIDs (version 4 layout), one series per record type.
const seedId = (series, n) => `5eed000${series}-0000-4000-8000-${n.toString(16).padStart(12, '0')}`;
const groupId = (n) => seedId(1, n);
const nodeId = (n) => seedId(2, n);
const edgeId = (n) => seedId(3, n);

const GROUPS = [
    [1, 'Personal', 'personal'],
    [2, 'Work', 'work'],
    [3, 'Gaming', 'gaming'],
];

// The demo's scans, oldest first: how long before the seed's moment each was asked for (days,
// then hours earlier in the day), and what started it. Mirror checks with each of them (its
// look-alikes are dated by them too), and Watch's last scheduled scan is the last one.
export const DEMO_SCANS = Object.freeze([
    Object.freeze({ days: 30, hours: 3.2, trigger: 'onboarding' }),
    Object.freeze({ days: 14, hours: 6.45, trigger: 'manual' }),
    Object.freeze({ days: 2, hours: 9.7, trigger: 'scheduled' }),
]);
const scanAskedAt = (now, scan) => now - DEMO_SCANS[scan].days * DAY_MS - DEMO_SCANS[scan].hours * 3600 * 1000;
// When a demo scan finished: what it found is first seen then, and its snapshot is of then.
export const demoScanFinishedAt = (now, scan) => scanAskedAt(now, scan) + SCAN_QUEUED_MS + SCAN_RUNNING_MS;

// [n, kind, label, sensitivity, publicity, group, verification, provider, url, the demo scan that
// found it]
const NODES = [
    [1, 'account', `github.com/${P.workHandle}`, 0.2, 'public', 2, 'verified', 'github', `https://github.com/${P.workHandle}`, 0],
    [2, 'account', `reddit.com/u/${P.handle}`, 0.3, 'public', 1, 'verified', 'reddit', `https://www.reddit.com/user/${P.handle}`, 0],
    [3, 'account', `steamcommunity.com/id/${P.gamingHandle}`, 0.1, 'public', 3, 'verified', 'steam', `https://steamcommunity.com/id/${P.gamingHandle}`, 0],
    [4, 'username', P.workHandle, 0.2, 'public', null, 'confirmed_by_user', null, null, 0],
    [5, 'username', P.handle, 0.3, 'public', null, 'confirmed_by_user', null, null, 0],
    [6, 'username', P.gamingHandle, 0.1, 'public', null, 'confirmed_by_user', null, null, 0],
    [7, 'account', 'gitlab.com/mira-dev', 0.2, 'public', null, 'discovered', 'gitlab', 'https://gitlab.com/mira-dev', 2],
    [8, 'account', 'dev.to/mirak', 0.2, 'public', 1, 'confirmed_by_user', 'devto', 'https://dev.to/mirak', 0],
    [9, 'account', 'news.ycombinator.com/user?id=mirak', 0.2, 'public', null, 'discovered', 'hackernews', 'https://news.ycombinator.com/user?id=mirak', 2],
    [10, 'email', P.mainAddress, 0.7, 'semi_public', null, 'confirmed_by_user', null, null, 1],
    [11, 'email', P.workAddress, 0.5, 'public', null, 'confirmed_by_user', null, null, 0],
    [12, 'avatar', 'Blue fox avatar', 0.1, 'public', null, 'confirmed_by_user', null, null, 0],
    [13, 'profile_link', 'mirak.dev', 0.2, 'public', null, 'confirmed_by_user', null, 'https://mirak.dev', 0],
    [14, 'public_reference', 'Speaker page, DevConf 2024', 0.3, 'public', null, 'discovered', null, 'https://devconf.example/speakers/mira', 2],
    [15, 'content', 'Blog post: my home lab', 0.3, 'public', null, 'confirmed_by_user', null, 'https://mirak.dev/home-lab', 1],
    [16, 'real_name', P.name, 0.8, 'public', null, 'confirmed_by_user', null, null, 0],
    [17, 'location', `${P.city}, Germany`, 0.75, 'semi_public', null, 'confirmed_by_user', null, null, 1],
    [18, 'phone', P.phone, 0.95, 'semi_public', null, 'discovered', null, null, 2],
    [19, 'broker_record', 'Addressbook Online listing', 0.7, 'public', null, 'discovered', null, 'https://addressbook-example.com/listing/mira-kade-leipzig', 1],
    [20, 'broker_record', 'BackgroundCheck Example report', 0.65, 'public', null, 'discovered', null, 'https://backgroundcheck-example.com/report/8812', 0],
    [21, 'alias', DEMO_ALIASES.find((a) => a.serviceDomain === null).address, 0.2, 'private', null, 'confirmed_by_user', null, null, 1],
    [22, 'account', 'twitch.tv/mkpixel', 0.1, 'public', 3, 'confirmed_by_user', 'twitch', 'https://www.twitch.tv/mkpixel', 1],
    [23, 'username', 'mkpixel_', 0.1, 'public', null, 'discovered', null, null, 2],
    [24, 'account', 'x.com/mkpixel_', 0.1, 'public', null, 'discovered', 'x', 'https://x.com/mkpixel_', 2],
    [25, 'content', 'Speedrun video', 0.1, 'public', null, 'confirmed_by_user', null, 'https://video.example/watch?v=spd', 1],
    [26, 'public_reference', 'Conference attendee list', 0.3, 'semi_public', null, 'confirmed_by_user', null, null, 1],
    [27, 'profile_link', 'linktr.ee/mirak', 0.2, 'public', null, 'confirmed_by_user', null, 'https://linktr.ee/mirak', 1],
    [28, 'account', 'pinterest.com/mira_k', 0.1, 'public', null, 'dismissed', 'pinterest', 'https://www.pinterest.com/mira_k', 1],
    [29, 'real_name', `M. ${P.name.split(' ')[1]}`, 0.6, 'semi_public', null, 'confirmed_by_user', null, null, 1],
    [30, 'location', `${P.city}-Plagwitz`, 0.85, 'private', null, 'confirmed_by_user', null, null, 1],
];

// [n, from, to, relation, confidence]. A link runs the way the fixes read it: a shared avatar,
// address or username from the account that shows it, commit addresses from the account whose
// commits carry them.
const EDGES = [
    [1, 1, 4, 'belongs_to', 1],
    [2, 7, 4, 'same_username', 0.95],
    [3, 2, 5, 'belongs_to', 1],
    [4, 8, 5, 'same_username', 0.9],
    [5, 9, 5, 'same_username', 0.85],
    [6, 3, 6, 'belongs_to', 1],
    [7, 22, 6, 'same_username', 0.9],
    [8, 24, 6, 'similar_username', 0.7],
    [9, 24, 23, 'belongs_to', 0.9],
    [10, 1, 11, 'commit_email', 0.95],
    [11, 7, 10, 'commit_email', 0.8],
    [12, 2, 10, 'same_email', 0.6],
    [13, 8, 13, 'links_to', 1],
    [14, 13, 1, 'links_to', 1],
    [15, 13, 16, 'bio_mentions', 0.9],
    [16, 1, 12, 'same_avatar', 0.9],
    [17, 3, 12, 'same_avatar', 0.85],
    [18, 14, 16, 'links_to', 0.8],
    [19, 14, 1, 'links_to', 0.9],
    [20, 15, 17, 'content_reuse', 0.7],
    [21, 15, 13, 'links_to', 1],
    [22, 19, 16, 'broker_lists', 0.9],
    [23, 19, 17, 'broker_lists', 0.85],
    [24, 19, 18, 'broker_lists', 0.8],
    [25, 20, 16, 'broker_lists', 0.7],
    [26, 20, 11, 'broker_lists', 0.75],
    [27, 25, 22, 'links_to', 0.9],
    [28, 25, 3, 'links_to', 0.8],
    [29, 26, 29, 'links_to', 0.7],
    [30, 27, 5, 'bio_mentions', 0.8],
    [31, 27, 13, 'links_to', 1],
    [32, 27, 3, 'links_to', 0.6],
    [33, 21, 10, 'alias_of', 1],
    [34, 28, 2, 'same_username', 0.5],
    [35, 17, 30, 'belongs_to', 0.9],
    [36, 11, 29, 'belongs_to', 0.6],
    [37, 22, 12, 'same_avatar', 0.7],
];

// Found by the demo account's first manual scan.
const FOUND_BY_SCAN = {
    node: [31, 'account', 'keybase.io/mirak', 0.2, 'public', null, 'discovered', null, 'https://keybase.io/mirak'],
    edges: [
        [38, 31, 5, 'same_username', 0.9],
        [39, 31, 1, 'links_to', 0.85],
    ],
};

const PROVIDERS = [
    ['github', 'GitHub', 'work', 'octocat', 'bio', 'lumarth'],
    ['gitlab', 'GitLab', 'work', 'your-username', 'bio', 'lumarth'],
    ['reddit', 'Reddit', 'personal', 'u/username', 'profile description', 'lumarth'],
    ['devto', 'DEV', 'creator', 'username', 'bio', 'lumarth'],
    ['hackernews', 'Hacker News', 'personal', 'username', 'about field', 'lumarth'],
    ['bluesky', 'Bluesky', 'personal', 'name.bsky.social', 'description', 'lumarth'],
    ['mastodon', 'Mastodon', 'personal', '@name@instance.social', 'bio', 'lumarth'],
    ['steam', 'Steam', 'gaming', 'custom URL name', 'summary', 'lumarth'],
    ['instagram', 'Instagram', 'creator', 'username', 'bio', 'browser'],
    ['tiktok', 'TikTok', 'creator', '@username', 'bio', 'browser'],
    ['x', 'X', 'personal', '@handle', 'bio', 'browser'],
    ['youtube', 'YouTube', 'creator', '@handle', 'description', 'browser'],
    ['twitch', 'Twitch', 'gaming', 'username', 'bio', 'browser'],
    ['pinterest', 'Pinterest', 'shopping', 'username', 'about', 'browser'],
].map(([id, name, category, handleHint, bioField, scannedBy]) => ({
    id,
    name,
    category,
    handleHint,
    bioField,
    available: true,
    verifyWith: scannedBy === 'lumarth' ? ['bio', 'browser'] : ['browser'],
    scannedBy,
}));

// An item of the seed, first seen at `seenAt` (Unix ms).
function seedNode([n, kind, label, sensitivity, publicity, group, verification, provider, url], seenAt) {
    const seen = isoTime(seenAt);
    return {
        id: nodeId(n),
        kind,
        label,
        sensitivity,
        publicity,
        groupId: group === null ? null : groupId(group),
        verification,
        provider,
        url,
        firstSeenAt: seen,
        lastSeenAt: seen,
    };
}

function seedEdge([n, from, to, relation, confidence], firstSeenAt) {
    return { id: edgeId(n), from: nodeId(from), to: nodeId(to), relation, confidence, firstSeenAt };
}

// Items the demo's fixes took off the internet: in the graph from the scan that found them until
// the scan that no longer found them (`goneAt`, an index into DEMO_SCANS), so the older snapshots
// still hold them and the fixes that removed them have an estimate from the graph they were
// started on.
const GONE = [
    {
        node: [90, 'account', 'tumblr.com/mirakade', 0.2, 'public', null, 'confirmed_by_user', null, 'https://mirakade.tumblr.com', 0],
        edges: [[40, 90, 5, 'same_username', 0.9], [41, 90, 3, 'links_to', 0.9]],
        goneAt: 2,
    },
    {
        node: [91, 'broker_record', 'PeopleFinder Example listing', 0.7, 'public', null, 'discovered', null, 'https://peoplefinder-example.com/p/mira-kade', 0],
        edges: [[42, 91, 16, 'broker_lists', 0.85], [43, 91, 17, 'broker_lists', 0.8]],
        goneAt: 1,
    },
];

// The demo's fix actions: [n, fix id, status, days since started, days since last changed (or
// the demo scan that verified it)]. Each one's kind, title and estimate are the
// exposure model's for that fix: on the graph as it stands when the item is still there (what the
// fixes page lists beside it), else on the graph it was started on. One in progress, one dismissed,
// and done ones the last scan still found, confirmed, or has not checked yet (marked done after
// it); one more the service verified at an earlier scan.
const ACTIONS = [
    [1, `change_avatar:${edgeId(16)}`, 'completed', 9.2, 3.15],
    [2, `change_avatar:${edgeId(17)}`, 'in_progress', 6.35, 6.35],
    [3, `remove_profile:${nodeId(90)}`, 'completed', 16.4, 11.3],
    [4, `separate_username:${edgeId(7)}`, 'dismissed', 8.1, 7.25],
    [6, `remove_broker_record:${nodeId(91)}`, 'verified', 27.1, { scan: 1 }],
    [5, `edit_bio:${edgeId(30)}`, 'completed', 5.3, 0.8],
];

// The demo's verified accounts. Each one's item was found by the scan that followed its
// verification: the onboarding scan, after all three were verified with a code in the bio (the
// browser that verifies with one click was paired later).
export function demoVerifiedAccounts(now) {
    return [
        [6, 'github', P.workHandle, 1, 2, 50],
        [7, 'reddit', P.handle, 2, 1, 35],
        [8, 'steam', P.gamingHandle, 3, 3, 20],
    ].map(([n, provider, handle, node, group, minutesBefore]) => {
        const row = NODES.find((r) => r[0] === node);
        return {
            id: seedId(6, n),
            provider,
            handle,
            profileUrl: row[8],
            groupId: groupId(group),
            verifiedAt: isoTime(scanAskedAt(now, row[9]) - minutesBefore * 60_000),
            verificationMethod: 'bio_code',
        };
    });
}

// The accounts the demo's scans found that use one of the person's usernames and that nobody has
// confirmed or dismissed yet (the overview lists them as found), each when its scan finished.
export function demoFoundAccounts(now) {
    const usernames = new Set(NODES.filter((r) => r[1] === 'username').map((r) => r[0]));
    const sharing = (n) =>
        EDGES.some(([, from, to, relation]) => ['same_username', 'similar_username', 'belongs_to'].includes(relation) &&
            ((from === n && usernames.has(to)) || (to === n && usernames.has(from))));
    return NODES.filter((r) => r[1] === 'account' && r[6] === 'discovered' && sharing(r[0]))
        .map((r) => ({ label: r[2], at: demoScanFinishedAt(now, r[9]) }));
}

function demoState(now) {
    const foundBy = (row) => seedNode(row, demoScanFinishedAt(now, row[9]));
    // Each scan sees again what is still there: the last one saw every item of the map.
    const lastSeen = isoTime(demoScanFinishedAt(now, DEMO_SCANS.length - 1));
    const nodes = NODES.map((row) => ({ ...foundBy(row), lastSeenAt: lastSeen }));
    const seenAt = new Map(nodes.map((node) => [node.id, node.firstSeenAt]));
    const edgeOf = (row) => seedEdge(row, [seenAt.get(nodeId(row[1])), seenAt.get(nodeId(row[2]))].sort()[1]);
    const edges = EDGES.map(edgeOf);
    const snapshotTimes = DEMO_SCANS.map((scan, i) => demoScanFinishedAt(now, i));
    const graph = {
        nodes,
        edges,
        groups: GROUPS.map(([n, name, kind]) => ({ id: groupId(n), name, kind })),
        separations: [{ a: groupId(1), b: groupId(3), intent: 'keep_separate' }],
    };
    // The graph with its past: what is gone is kept until the scan that found it gone.
    const gone = GONE.map(({ node }) => foundBy(node));
    for (const node of gone) seenAt.set(node.id, node.firstSeenAt);
    const goneAt = new Map(GONE.map((g) => [nodeId(g.node[0]), snapshotTimes[g.goneAt]]));
    const history = {
        ...graph,
        nodes: [...nodes, ...gone],
        edges: [...edges, ...GONE.flatMap((g) => g.edges.map(edgeOf))],
        goneAt,
    };

    const actions = ACTIONS.map(([n, fixId, status, startedDays, changed]) => {
        const createdAt = now - startedDays * DAY_MS;
        const updatedAt = typeof changed === 'number' ? now - changed * DAY_MS : snapshotTimes[changed.scan];
        const fix = fixOf(graph, fixId) ?? fixOf(graphAt(history, createdAt), fixId);
        if (fix === null) throw new Error(`demo fix ${fixId} is no candidate of its graph`);
        return {
            id: seedId(5, n),
            fixId,
            kind: fix.kind,
            title: fix.title,
            status,
            estimatedDelta: Math.min(100, Math.max(0, fix.delta)),
            createdAt: isoTime(createdAt),
            updatedAt: isoTime(updatedAt),
        };
    });

    const snapshots = snapshotTimes.map((at, i) => snapshotOf(history, seedId(7, i + 1), at));
    return {
        ...graph,
        snapshots,
        scans: DEMO_SCANS.map(({ trigger }, i) => ({
            id: seedId(4, i + 1),
            trigger,
            createdAt: scanAskedAt(now, i),
            finished: true,
            score: snapshots[i].lensScores[SCAN_LENS],
            lensScores: snapshots[i].lensScores,
            errorCode: null,
        })),
        foundByScan: false,
        actions,
        accounts: demoVerifiedAccounts(now),
        findings: demoFindings(now),
    };
}

function emptyState() {
    return {
        nodes: [],
        edges: [],
        groups: [],
        separations: [],
        snapshots: [],
        scans: [],
        foundByScan: true,
        actions: [],
        accounts: [],
        findings: [],
    };
}

// The graph as it stood at `at`: what had been found by then and was not yet gone (`goneAt`, a
// map of node id to the time it was found gone, when the graph carries its past), and the links
// among it.
function graphAt(graph, at) {
    const found = (time) => Date.parse(time) <= at;
    const there = (node) => !(graph.goneAt?.get(node.id) <= at);
    const nodes = graph.nodes.filter((node) => found(node.firstSeenAt) && there(node));
    const ids = new Set(nodes.map((node) => node.id));
    return {
        nodes: nodes.map((node) => ({ ...node })),
        edges: graph.edges.filter((edge) => ids.has(edge.from) && ids.has(edge.to) && found(edge.firstSeenAt)).map((edge) => ({ ...edge })),
        groups: graph.groups.map((group) => ({ ...group })),
        separations: graph.separations.map((separation) => ({ ...separation })),
    };
}

function snapshotOf(graph, id, at) {
    const copy = graphAt(graph, at);
    return { id, createdAt: at, graph: copy, lensScores: lensScores(copy) };
}

// Per-account data, filed under the store's account table: a reset replaces that table, so a reset
// also brings back the seed.
const tables = new WeakMap();

export function stateOf(store, userId) {
    let table = tables.get(store.users);
    if (!table) {
        table = new Map();
        tables.set(store.users, table);
    }
    if (!table.has(userId)) table.set(userId, userId === DEMO_USER_ID ? demoState(store.seededAt) : emptyState());
    const state = table.get(userId);
    settle(state, store.now());
    return state;
}

// The scores a scan records for the graph it leaves: `score` for the scan itself, `lensScores`
// for each lens (what the graph's snapshots report).
function scanScores(graph) {
    const scores = lensScores(graph);
    return { score: scores[SCAN_LENS], lensScores: scores };
}

// Completes a scan whose time is up, with what completing does to the graph.
function settle(state, now) {
    const scan = state.scans[state.scans.length - 1];
    if (!scan || scan.finished || now < scan.createdAt + SCAN_QUEUED_MS + SCAN_RUNNING_MS) return;
    scan.finished = true;
    const finishedAt = isoTime(scan.createdAt + SCAN_QUEUED_MS + SCAN_RUNNING_MS);
    for (const node of state.nodes) node.lastSeenAt = finishedAt;
    if (!state.foundByScan && scan.trigger === 'manual') {
        state.foundByScan = true;
        const at = scan.createdAt + SCAN_QUEUED_MS + SCAN_RUNNING_MS;
        state.nodes.push(seedNode(FOUND_BY_SCAN.node, at));
        for (const row of FOUND_BY_SCAN.edges) state.edges.push(seedEdge(row, finishedAt));
    }
    Object.assign(scan, scanScores(state));
    state.snapshots.push(snapshotOf(state, randomUUID(), scan.createdAt + SCAN_QUEUED_MS + SCAN_RUNNING_MS));
}

function scanView(scan, now) {
    const startedAt = scan.createdAt + SCAN_QUEUED_MS;
    const finishedAt = startedAt + SCAN_RUNNING_MS;
    const status = scan.finished ? 'completed' : now < startedAt ? 'queued' : 'running';
    return {
        id: scan.id,
        status,
        trigger: scan.trigger,
        startedAt: status === 'queued' ? null : isoTime(startedAt),
        finishedAt: status === 'completed' ? isoTime(finishedAt) : null,
        score: status === 'completed' ? scan.score : null,
        errorCode: scan.errorCode,
    };
}

function latestScan(state, now) {
    const scan = state.scans[state.scans.length - 1];
    return scan ? scanView(scan, now) : null;
}

function requireObject(body) {
    if (body === null || typeof body !== 'object' || Array.isArray(body)) {
        throw validationFailed([{ path: 'body', code: 'invalid_type' }]);
    }
    return body;
}

function checkText(issues, body, path, max) {
    const value = body[path];
    if (value === undefined || value === null) issues.push({ path, code: 'required' });
    else if (typeof value !== 'string') issues.push({ path, code: 'invalid_type' });
    else if (value.length < 1) issues.push({ path, code: 'too_short' });
    else if (value.length > max) issues.push({ path, code: 'too_long' });
}

function actionById(state, id) {
    const action = state.actions.find((a) => a.id === id);
    if (!action) throw problem('NOT_FOUND');
    return action;
}

// Adds mail findings for an account, as the findings upload of a mailbox check does. Findings of
// the same connection, kind, category and domain are merged: their first and last times widen to
// cover both. Mail dated after what is known is new and adds to the count; mail that overlaps it
// was read before (the same mailbox checked on another PC, a check repeated after a failed upload,
// or read again from the start after the server renumbered it) and is not counted twice, so the
// count is the larger of the two.
// Answers how many were added and how many merged.
export function recordFindings(store, user, connectionId, findings) {
    const state = stateOf(store, user.id);
    let added = 0;
    let updated = 0;
    for (const finding of findings) {
        const known = state.findings.find(
            (f) =>
                f.connectionId === connectionId &&
                f.kind === finding.kind &&
                f.domain === finding.domain &&
                f.category === (finding.category ?? null),
        );
        if (known) {
            const later = Date.parse(finding.firstSeenAt) > Date.parse(known.lastSeenAt);
            known.count = later ? known.count + finding.count : Math.max(known.count, finding.count);
            if (Date.parse(finding.firstSeenAt) < Date.parse(known.firstSeenAt)) known.firstSeenAt = finding.firstSeenAt;
            if (Date.parse(finding.lastSeenAt) > Date.parse(known.lastSeenAt)) known.lastSeenAt = finding.lastSeenAt;
            updated += 1;
            continue;
        }
        added += 1;
        state.findings.push({
            id: randomUUID(),
            connectionId,
            kind: finding.kind,
            domain: finding.domain,
            category: finding.category ?? null,
            firstSeenAt: finding.firstSeenAt,
            lastSeenAt: finding.lastSeenAt,
            count: finding.count,
            status: 'open',
        });
    }
    return { added, updated };
}

// Starts a scan as scans.start does, for the other routes that start one (watch.run, lock.start):
// 409 SCAN_IN_PROGRESS while one is queued or running, 403 SEED_NOT_VERIFIED without a verified
// account.
export function startScan(store, user, trigger) {
    const state = stateOf(store, user.id);
    const now = store.now();
    const latest = latestScan(state, now);
    if (latest && (latest.status === 'queued' || latest.status === 'running')) throw problem('SCAN_IN_PROGRESS');
    if (state.accounts.length === 0) throw problem('SEED_NOT_VERIFIED');
    const scan = { id: randomUUID(), trigger, createdAt: now, finished: false, score: null, errorCode: null };
    state.scans.push(scan);
    return scanView(scan, now);
}

// The verified accounts of an account (Mirror checks variations of their handles).
export const verifiedAccounts = (store, user) => stateOf(store, user.id).accounts.map((a) => ({ ...a }));

// The providers the service knows, as accounts.providers lists them.
export const providerList = () => PROVIDERS.map((p) => ({ ...p, verifyWith: [...p.verifyWith] }));
const UUID_PATTERN = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export function isUuid(value) {
    return typeof value === 'string' && UUID_PATTERN.test(value);
}

// Titles of the completed fixes the control call adds, used in turn.
const DONE_TITLES = [
    'Remove the link between linktr.ee/mirak and mirak',
    'Request removal of an old people-search listing',
    'Hide your birthday from public profiles',
    'Remove an old forum profile',
    'Use a different avatar on a game profile',
    'Replace the shared email on a shop account with a Zedove alias',
    'Hide your work address in commits',
    'Remove a conference badge photo',
];

// Adds `count` completed fix actions to an account, one a day back from yesterday, so that a list
// of done fixes has more than it shows. Answers the number of completed actions it now has.
export function addCompletedActions(store, user, count) {
    const state = stateOf(store, user.id);
    const now = store.now();
    for (let i = 0; i < count; i++) {
        const updated = now - (i + 1) * DAY_MS - ((i * 37) % 300) * 60_000;
        state.actions.push({
            id: randomUUID(),
            fixId: `remove_profile:${randomUUID()}`,
            kind: 'remove_profile',
            title: `${DONE_TITLES[i % DONE_TITLES.length]}${i < DONE_TITLES.length ? '' : ` (${Math.floor(i / DONE_TITLES.length) + 1})`}`,
            status: 'completed',
            estimatedDelta: 1 + (i % 6),
            createdAt: isoTime(updated - 2 * DAY_MS),
            updatedAt: isoTime(updated),
        });
    }
    return state.actions.filter((action) => action.status === 'completed').length;
}

// A deterministic generated graph of `count` items for measuring the map pages on large graphs:
// the account's verified accounts stay (as nodes in their groups), the rest are accounts,
// handles, addresses and public details, each linked to about three others, mostly near it in
// the list, so the graph has clusters and long chains. The snapshots and scans stay as they were.
const GENERATED_KINDS = [
    ['account', 30], ['username', 15], ['email', 10], ['profile_link', 10], ['public_reference', 8],
    ['content', 8], ['avatar', 5], ['broker_record', 4], ['real_name', 3], ['location', 3], ['phone', 2], ['alias', 2],
];
const GENERATED_RELATIONS = [
    'links_to', 'same_email', 'commit_email', 'alias_of', 'belongs_to', 'same_username',
    'broker_lists', 'same_avatar', 'bio_mentions', 'content_reuse', 'similar_username',
];
const SENSITIVE_KINDS = new Set(['real_name', 'location', 'phone', 'broker_record']);

export function replaceWithGeneratedGraph(store, user, count, seed) {
    const state = stateOf(store, user.id);
    let a = seed >>> 0;
    const random = () => {
        a = (a + 0x6d2b79f5) >>> 0;
        let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    const pick = (items) => items[Math.floor(random() * items.length)];
    const totalShare = GENERATED_KINDS.reduce((sum, [, share]) => sum + share, 0);
    const kindOf = () => {
        let roll = random() * totalShare;
        for (const [kind, share] of GENERATED_KINDS) {
            roll -= share;
            if (roll < 0) return kind;
        }
        return 'account';
    };
    const seen = isoTime(store.now() - 3 * DAY_MS);
    const groups = state.groups.map((group) => group.id);
    const verified = state.nodes.filter((node) => node.verification === 'verified').slice(0, count);
    const nodes = verified.map((node) => ({ ...node }));
    for (let i = nodes.length; i < count; i++) {
        const kind = kindOf();
        const roll = random();
        const sensitive = SENSITIVE_KINDS.has(kind) || (kind === 'email' && random() < 0.3);
        nodes.push({
            id: seedId(9, i + 1),
            kind,
            label: `${kind.replace('_', ' ')} ${i + 1}`,
            sensitivity: Math.round((sensitive ? 0.6 + random() * 0.4 : random() * 0.4) * 100) / 100,
            publicity: roll < 0.6 ? 'public' : roll < 0.9 ? 'semi_public' : 'private',
            groupId: groups.length > 0 && random() < (kind === 'account' ? 0.3 : 0.03) ? pick(groups) : null,
            verification: pick(['confirmed_by_user', 'discovered']),
            provider: kind === 'account' ? pick(['github', 'reddit', 'steam', 'gitlab']) : null,
            url: null,
            firstSeenAt: seen,
            lastSeenAt: seen,
        });
    }
    const edges = [];
    const span = Math.max(4, Math.round(Math.sqrt(count)));
    const edgeCount = count < 2 ? 0 : Math.round((count * 3) / 2);
    for (let i = 0; i < edgeCount; i++) {
        const from = Math.floor(random() * count);
        let to = random() < 0.85 ? (from + 1 + Math.floor(random() * span)) % count : Math.floor(random() * count);
        if (to === from) to = (from + 1) % count;
        edges.push({
            id: seedId(8, i + 1),
            from: nodes[from].id,
            to: nodes[to].id,
            relation: pick(GENERATED_RELATIONS),
            confidence: Math.round((0.3 + random() * 0.7) * 100) / 100,
            firstSeenAt: seen,
        });
    }
    state.nodes = nodes;
    state.edges = edges;
    return { nodes: nodes.length, edges: edges.length };
}

function nodeUpdate(state, body) {
    const input = requireObject(body);
    const issues = [];
    const change = {};
    if (input.verification !== undefined) {
        if (input.verification === 'confirmed_by_user' || input.verification === 'dismissed') change.verification = input.verification;
        else issues.push({ path: 'verification', code: 'invalid_enum' });
    }
    if (input.groupId !== undefined) {
        if (input.groupId === null || isUuid(input.groupId)) change.groupId = input.groupId;
        else issues.push({ path: 'groupId', code: 'invalid_format' });
    }
    if (input.sensitivity !== undefined) {
        const value = input.sensitivity;
        if (typeof value === 'number' && Number.isFinite(value) && value >= 0 && value <= 1) change.sensitivity = value;
        else issues.push({ path: 'sensitivity', code: 'invalid' });
    }
    if (issues.length === 0 && Object.keys(change).length === 0) issues.push({ path: 'body', code: 'required' });
    if (issues.length > 0) throw validationFailed(issues);
    if (change.groupId && !state.groups.some((group) => group.id === change.groupId)) throw problem('NOT_FOUND');
    return change;
}

export const handlers = {
    'graph.nodes.update': ({ params, body, store, user }) => {
        const state = stateOf(store, user.id);
        const node = state.nodes.find((n) => n.id === params.id);
        if (!node) throw problem('NOT_FOUND');
        Object.assign(node, nodeUpdate(state, body));
        return { ...node };
    },

    'graph.snapshots': ({ store, user }) => ({
        snapshots: stateOf(store, user.id)
            .snapshots.map((snapshot) => ({
                id: snapshot.id,
                createdAt: isoTime(snapshot.createdAt),
                score: snapshot.lensScores[SCAN_LENS],
                lensScores: { ...snapshot.lensScores },
            }))
            .reverse(),
    }),

    'graph.snapshots.get': ({ params, store, user }) => {
        const snapshot = stateOf(store, user.id).snapshots.find((s) => s.id === params.id);
        if (!snapshot) throw problem('NOT_FOUND');
        return structuredClone(snapshot.graph);
    },

    'graph.get': ({ store, user }) => {
        const state = stateOf(store, user.id);
        return {
            nodes: state.nodes.map((node) => ({ ...node })),
            edges: state.edges.map((edge) => ({ ...edge })),
            groups: state.groups.map((group) => ({ ...group })),
            separations: state.separations.map((separation) => ({ ...separation })),
            lastScan: latestScan(state, store.now()),
        };
    },

    'scans.latest': ({ store, user }) => ({ scan: latestScan(stateOf(store, user.id), store.now()) }),

    'scans.start': ({ store, user }) => startScan(store, user, 'manual'),

    'actions.list': ({ store, user }) => ({ actions: stateOf(store, user.id).actions.map((a) => ({ ...a })) }),

    'actions.start': ({ body, store, user }) => {
        const input = requireObject(body);
        const issues = [];
        checkText(issues, input, 'fixId', 200);
        checkText(issues, input, 'kind', 40);
        checkText(issues, input, 'title', 200);
        const delta = input.estimatedDelta;
        if (delta === undefined || delta === null) issues.push({ path: 'estimatedDelta', code: 'required' });
        else if (!Number.isInteger(delta)) issues.push({ path: 'estimatedDelta', code: 'invalid_type' });
        else if (delta < 0 || delta > 100) issues.push({ path: 'estimatedDelta', code: 'invalid' });
        if (issues.length > 0) throw validationFailed(issues);
        const at = isoTime(store.now());
        const action = {
            id: randomUUID(),
            fixId: input.fixId,
            kind: input.kind,
            title: input.title,
            status: 'in_progress',
            estimatedDelta: delta,
            createdAt: at,
            updatedAt: at,
        };
        stateOf(store, user.id).actions.push(action);
        return { ...action };
    },

    'actions.update': ({ params, body, store, user }) => {
        const action = actionById(stateOf(store, user.id), params.id);
        const input = requireObject(body);
        if (!ACTION_STATUSES.includes(input.status)) {
            throw validationFailed([{ path: 'status', code: input.status === undefined ? 'required' : 'invalid_enum' }]);
        }
        action.status = input.status;
        action.updatedAt = isoTime(store.now());
        return { ...action };
    },

    'accounts.list': ({ store, user }) => ({ accounts: stateOf(store, user.id).accounts.map((a) => ({ ...a })) }),

    'accounts.providers': () => ({ providers: providerList() }),

    'connections.findings.list': ({ query, store, user }) => {
        const kind = query.kind;
        if (kind !== undefined && !FINDING_KINDS.includes(kind)) {
            throw validationFailed([{ path: 'kind', code: 'invalid_enum' }]);
        }
        const findings = stateOf(store, user.id).findings.filter((f) => kind === undefined || f.kind === kind);
        return { findings: findings.map((f) => ({ ...f })) };
    },
};
