// Vori Vuruv: the services the service knows for a user, compared with a small breach catalogue.
//
//   radar.view  {risk, servicesChecked, breaches, notices, canaryLeaks, catalogUpdatedAt,
//               catalogSize}
// Services are what the other areas already list for the user: the senders of the connected
// mailboxes' findings ("Found in your mail", dismissed ones left out), the data tree's `service`
// and `domain` items, the sites given a Zedove address, and the sites of the verified accounts. A
// breach matches a service on its domain; its `matchedBy` says where Lumarth knows the service
// from. The notices are the mail findings of category breach_notice, one per sender. Leaked
// Zedove addresses are those that had mail from someone else than their site. Risk: high with a
// high-severity breach, medium with a medium one or a notice in the mail, low with any other
// breach, a leaked Zedove address or nothing else; none with nothing at all.
//
// The catalogue is invented, on example domains: the demo's mail and data tree meet two of its
// breaches.
import { isoTime } from '../state.js';
import { DEMO_ALIASES, handlers as canary } from './canary.js';
import { demoFindings, demoMailbox } from './connections_demo.js';
import { handlers as dataTree, demoTreeItems } from './data_tree.js';
import { demoVerifiedAccounts, stateOf, verifiedAccounts } from './graph.js';

const DAY_MS = 24 * 3600 * 1000;

// When the catalogue was last updated, relative to now.
const catalogueUpdatedAt = (now) => now - DAY_MS;

// The public catalogue. The demo's two breaches count back from the double's start
// (catalogue(now) fills in their dates): Example Shop's happened three months before and was in
// the catalogue six days later, before the shop's notices went out; CloudNotes' is the new one,
// added at the catalogue's last update, the day before, when its notice arrived. The others are
// older history.
const RECENT = new Map([
    ['ExampleShop', { breachDays: 90, addedDays: 84 }],
    ['CloudNotes', { breachDays: 4, addedDays: 1 }],
]);
const CATALOGUE_ROWS = Object.freeze([
    {
        name: 'ExampleShop',
        title: 'Example Shop',
        domain: 'shop-example.com',
        breachDate: null,
        addedAt: null,
        pwnCount: 1284506,
        dataClasses: ['Email addresses', 'Names', 'Physical addresses', 'Purchases'],
        verified: true,
        severity: 'high',
        actions: [
            'Change your password at Example Shop and anywhere you used the same one.',
            'Watch for mail that quotes your past orders: it may be phishing.',
        ],
    },
    {
        name: 'Gamehub',
        title: 'Gamehub Example',
        domain: 'gamehub-example.com',
        breachDate: '2023-06-02',
        addedAt: '2023-09-14T08:00:00.000Z',
        pwnCount: 56210,
        dataClasses: ['Email addresses', 'Usernames', 'Passwords'],
        verified: false,
        severity: 'medium',
        actions: ['Change your Gamehub password.', 'Turn on two-step sign-in if the site offers it.'],
    },
    {
        name: 'CloudNotes',
        title: 'CloudNotes Example',
        domain: 'cloudnotes-example.com',
        breachDate: null,
        addedAt: null,
        pwnCount: 9120,
        dataClasses: ['Email addresses'],
        verified: true,
        severity: 'low',
        actions: ['Expect more spam at the address you used there.'],
    },
    {
        name: 'Forumly',
        title: 'Forumly Example',
        domain: 'forumly-example.com',
        breachDate: '2022-02-11',
        addedAt: '2022-05-01T08:00:00.000Z',
        pwnCount: 310455,
        dataClasses: ['Email addresses', 'IP addresses', 'Usernames'],
        verified: true,
        severity: 'medium',
        actions: ['Delete the account if you no longer use it.'],
    },
]);

export function catalogue(now) {
    return CATALOGUE_ROWS.map((row) => {
        const recent = RECENT.get(row.name);
        if (recent === undefined) return row;
        return { ...row, breachDate: isoTime(now - recent.breachDays * DAY_MS).slice(0, 10), addedAt: isoTime(now - recent.addedDays * DAY_MS) };
    });
}

const joined = (items) => (items.length < 2 ? items.join('') : `${items.slice(0, -1).join(', ')} and ${items.at(-1)}`);
const BREACH_SEVERITY = { high: 'exposed', medium: 'attention', low: 'attention' };

// Watch's alerts of the demo's breaches: one for each breach of the catalogue at a service the
// demo's seed names, an hour after the catalogue had it or, when Lumarth learnt of the service
// later, once it did (from the data tree, a Zedove address, a verified account, or mail a check
// read). A breach at a site that has a Zedove address asks the site where it went.
export function demoBreachAlerts(now) {
    const known = new Map(); // domain -> the first moment Lumarth knew the service
    const learn = (domain, at) => known.set(domain, Math.min(known.get(domain) ?? Infinity, at));
    for (const item of demoTreeItems(now)) {
        if (item.kind === 'service' || item.kind === 'domain') learn(item.value.toLowerCase(), Date.parse(item.createdAt));
    }
    for (const alias of DEMO_ALIASES) if (alias.serviceDomain !== null) learn(alias.serviceDomain, now - alias.createdDays * DAY_MS);
    for (const account of demoVerifiedAccounts(now)) learn(new URL(account.profileUrl).hostname.replace(/^www\./, ''), Date.parse(account.verifiedAt));
    const connected = Date.parse(demoMailbox(now).verifiedAt);
    for (const finding of demoFindings(now)) learn(finding.domain, Math.max(Date.parse(finding.firstSeenAt), connected));
    return catalogue(now)
        .filter((breach) => known.has(breach.domain))
        .map((breach) => {
            const alias = DEMO_ALIASES.find((a) => a.serviceDomain === breach.domain);
            return {
                kind: 'breach_alert',
                severity: BREACH_SEVERITY[breach.severity],
                title: 'Your address appeared in a new breach',
                detail: `${breach.title} lost ${joined(breach.dataClasses.map((c) => c.toLowerCase()))}.`,
                at: Math.max(Date.parse(breach.addedAt) + 3600 * 1000, known.get(breach.domain)),
                letter: alias === undefined ? null : { company: breach.title, reference: alias.address, leakedTo: 'a public forum' },
            };
        });
}

// The breach notices in the account's mail: its breach_notice findings, one per sender domain.
function noticesOf(store, user) {
    const byDomain = new Map();
    for (const finding of stateOf(store, user.id).findings) {
        if (finding.category !== 'breach_notice' || finding.status === 'dismissed') continue;
        const known = byDomain.get(finding.domain);
        if (!known) {
            byDomain.set(finding.domain, { domain: finding.domain, firstSeenAt: finding.firstSeenAt, lastSeenAt: finding.lastSeenAt, count: finding.count });
            continue;
        }
        if (Date.parse(finding.firstSeenAt) < Date.parse(known.firstSeenAt)) known.firstSeenAt = finding.firstSeenAt;
        if (Date.parse(finding.lastSeenAt) > Date.parse(known.lastSeenAt)) known.lastSeenAt = finding.lastSeenAt;
        known.count += finding.count;
    }
    return [...byDomain.values()].sort((a, b) => Date.parse(b.lastSeenAt) - Date.parse(a.lastSeenAt));
}

const SEVERITY_ORDER = { high: 0, medium: 1, low: 2 };

export function radarView(store, user) {
    const ctx = { store, user };
    const tree = dataTree['datatree.list'](ctx).items;
    const aliases = canary['canary.aliases.list'](ctx).aliases;
    const notices = noticesOf(store, user);
    const sources = new Map(); // domain -> Set of match sources
    const add = (domain, source) => {
        const key = domain.trim().toLowerCase();
        if (!sources.has(key)) sources.set(key, new Set());
        sources.get(key).add(source);
    };
    for (const finding of stateOf(store, user.id).findings) if (finding.status !== 'dismissed') add(finding.domain, 'mailbox');
    for (const item of tree) if (item.kind === 'service' || item.kind === 'domain') add(item.value, 'data_tree');
    for (const alias of aliases) if (alias.serviceDomain !== null) add(alias.serviceDomain, 'canary');
    for (const account of verifiedAccounts(store, user)) add(new URL(account.profileUrl).hostname.replace(/^www\./, ''), 'verified_account');
    const order = ['mailbox', 'data_tree', 'canary', 'verified_account'];
    const now = store.seededAt;
    const known = catalogue(now);
    const canaryLeaks = aliases.filter((a) => a.unexpected > 0).length;
    const breaches = known.filter((b) => sources.has(b.domain))
        .map((b) => ({
            ...structuredClone(b),
            matchedBy: order.filter((s) => sources.get(b.domain).has(s)),
        }))
        .sort((a, b) => SEVERITY_ORDER[a.severity] - SEVERITY_ORDER[b.severity] || b.pwnCount - a.pwnCount);
    let risk = 'none';
    if (breaches.some((b) => b.severity === 'high')) risk = 'high';
    else if (breaches.some((b) => b.severity === 'medium') || notices.length > 0) risk = 'medium';
    else if (breaches.length > 0 || canaryLeaks > 0) risk = 'low';
    return {
        risk,
        servicesChecked: sources.size,
        breaches,
        notices,
        canaryLeaks,
        catalogUpdatedAt: isoTime(catalogueUpdatedAt(now)),
        catalogSize: known.length,
    };
}

export const handlers = {
    'radar.view': ({ store, user }) => radarView(store, user),
};
