// The demo account that `make run` shows tells one story, read over real HTTP as the pages read it,
// on several dates (the double's --now; the seed counts back from the moment it starts):
//   - Watch tells of the news the other pages show, as the kind of event the route contract has
//     for it, at the time the other page gives it, and the monthly report counts what Watch lists;
//   - whatever a scan found is dated by a scan the scan history holds;
//   - a fix's title names the account the fix is made on;
//   - a breach is not new months after the catalogue could have known it, and the demo mailbox's
//     sign-up mail comes when the account was made.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { dirname, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { load_model, page_graph } from '../../../web/e2e/lib/node_model.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const RUN = resolve(HERE, '../run');
const DEMO_MAIL = resolve(HERE, '../src/demo_mail.js');
const DEMO = 'demo@lumarth.test';
const PASSWORD = 'correct horse battery staple';
const DAY = 24 * 3600 * 1000;

// The middle of a month; the first minutes of a month, when the last hours' news belongs to the
// month before; the last day of a leap February; the turn of a year in the middle of the night.
const DATES = ['2026-12-16T15:45:00Z', '2027-03-01T00:20:00Z', '2028-02-29T23:30:00Z', '2030-01-01T03:00:00Z'];

async function startDouble(now) {
    const child = spawn(RUN, ['--port', '0', '--now', now], { stdio: ['pipe', 'pipe', 'inherit'] });
    let text = '';
    for await (const chunk of child.stdout) {
        text += chunk;
        if (text.includes('\n')) break;
    }
    const match = /^LISTENING (\S+)\n/.exec(text);
    assert.ok(match, `first line: ${text}`);
    return { child, base: match[1] };
}

function client(base) {
    const call = async (method, path, { token, body } = {}) => {
        const headers = {};
        if (token) headers.authorization = `Bearer ${token}`;
        if (body !== undefined) headers['content-type'] = 'application/json';
        const res = await fetch(base + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
        const text = await res.text();
        return { status: res.status, json: text ? JSON.parse(text) : null };
    };
    return {
        call,
        async signIn(email) {
            const first = (await call('POST', '/v1/auth/login', { body: { email, password: PASSWORD, client: 'desktop' } })).json;
            if (first.accessToken) return first.accessToken;
            const { code } = (await call('GET', `/__double/totp?email=${encodeURIComponent(email)}`)).json;
            const second = await call('POST', '/v1/auth/login/2fa', { body: { challenge: first.challenge, code, client: 'desktop' } });
            return second.json.accessToken;
        },
    };
}

const ms = (time) => Date.parse(time);
const monthOf = (at) => new Date(at).toISOString().slice(0, 7);

// Everything the pages read, once, as the demo account stands at the double's start.
async function demoReads(base, start) {
    const { call, signIn } = client(base);
    const token = await signIn(DEMO);
    const read = async (path) => {
        const reply = await call('GET', path, { token });
        assert.equal(reply.status, 200, path);
        return reply.json;
    };
    // The double's own now: the moment it wrote this month's report.
    const now = ms((await read(`/v1/reports/monthly?month=${monthOf(ms(start))}`)).generatedAt);
    const aliases = (await read('/v1/aliases')).aliases;
    const aliasMail = [];
    for (const alias of aliases) {
        for (const event of (await read(`/v1/aliases/${alias.id}/events`)).events) aliasMail.push({ alias, event });
    }
    const tripwires = (await read('/v1/tripwires')).tripwires;
    const openings = [];
    for (const tripwire of tripwires) {
        for (const hit of (await read(`/v1/tripwires/${tripwire.id}/hits`)).hits) openings.push({ tripwire, hit });
    }
    const snapshots = (await read('/v1/graph/snapshots')).snapshots.slice().reverse();
    const watchSettings = await read('/v1/watch/settings');
    const reports = {};
    for (const month of [monthOf(now), monthOf(Date.UTC(new Date(now).getUTCFullYear(), new Date(now).getUTCMonth() - 1, 1))]) {
        reports[month] = await read(`/v1/reports/monthly?month=${month}`);
    }
    return {
        now,
        graph: await read('/v1/graph'),
        verifiedAccounts: (await read('/v1/accounts')).accounts,
        latestScan: (await read('/v1/scans/latest')).scan,
        // Oldest first: the scan history, each scan with the graph it left.
        snapshots,
        scanTimes: new Set(snapshots.map((s) => ms(s.createdAt))),
        watchSettings,
        events: (await read('/v1/watch/events?limit=100')).events,
        mirror: await read('/v1/mirror/candidates'),
        aliases,
        aliasMail,
        openings,
        connections: await read('/v1/connections'),
        findings: (await read('/v1/connections/findings')).findings,
        removals: (await read('/v1/removals')).removals,
        radar: await read('/v1/leak-radar'),
        reports,
    };
}

// The Watch events of a kind at exactly that time whose title or detail names every word given.
const told = (demo, kind, at, ...words) =>
    demo.events.filter((e) => e.kind === kind && ms(e.discoveredAt) === ms(at) && words.every((w) => `${e.title} ${e.detail}`.includes(w)));

function assertTold(demo, kind, at, ...words) {
    const found = told(demo, kind, at, ...words);
    assert.equal(found.length, 1, `Watch tells once, as ${kind} at ${at}, of ${words.join(' ')}; it has ${JSON.stringify(found)}`);
}

const inMonth = (time, month) => time !== null && monthOf(ms(time)) === month;

// [row of the story, what it says, the check]
const CHECKS = [
    ['Watch', 'each look-alike Mirror lists was told in Watch when Mirror says it was found', (demo) => {
        assert.ok(demo.mirror.candidates.length > 0);
        for (const candidate of demo.mirror.candidates) assertTold(demo, 'impersonation_signal', candidate.detectedAt, candidate.handle);
    }],
    ['Watch', 'each mail from someone else to a Zedove address was told in Watch when it came', (demo) => {
        const leaks = demo.aliasMail.filter(({ event }) => event.kind === 'unexpected_sender');
        assert.ok(leaks.length > 0);
        for (const { alias, event } of leaks) assertTold(demo, 'alias_exposure', event.occurredAt, alias.address, event.senderDomain);
    }],
    ['Watch', 'each opening of a link or file was told in Watch when it happened, as Links & files promises', (demo) => {
        assert.ok(demo.openings.length > 0);
        for (const { tripwire, hit } of demo.openings) assertTold(demo, 'alias_exposure', hit.occurredAt, tripwire.label);
    }],
    ['Watch', 'each open security email of the mail finder was told in Watch once a check of its mailbox had read it', (demo) => {
        const open = demo.findings.filter((f) => f.kind === 'security_alert' && f.status === 'open');
        assert.ok(open.length > 0);
        for (const finding of open) {
            const mailbox = demo.connections.mailboxes.find((m) => m.id === finding.connectionId);
            const read = Math.max(ms(finding.lastSeenAt), ms(mailbox.verifiedAt));
            assertTold(demo, 'mail_security_alert', new Date(read).toISOString(), finding.domain);
        }
    }],
    ['Watch', 'a removal whose re-check has come due was told in Watch when it came due', (demo) => {
        const due = demo.removals.filter((r) => r.nextCheckAt !== null && ms(r.nextCheckAt) <= demo.now);
        assert.ok(due.length > 0);
        for (const removal of due) assertTold(demo, 'removal_recheck_due', removal.nextCheckAt, removal.label);
    }],
    ['Watch', 'each scan that moved the score was told in Watch with the scores before and after, and no other', (demo) => {
        const moves = demo.snapshots.slice(1).filter((s, i) => s.score !== demo.snapshots[i].score);
        assert.ok(moves.length > 0);
        for (const snapshot of moves) {
            const before = demo.snapshots[demo.snapshots.indexOf(snapshot) - 1];
            assertTold(demo, 'score_change', snapshot.createdAt, `from ${before.score} to ${snapshot.score}`);
        }
        assert.equal(demo.events.filter((e) => e.kind === 'score_change').length, moves.length);
    }],
    ['Watch', 'each account a scan found that the overview lists as found was told in Watch at that scan', (demo) => {
        const found = demo.graph.nodes.filter((n) => n.kind === 'account' && n.verification === 'discovered');
        assert.ok(found.length > 0);
        for (const node of found) assertTold(demo, 'new_account', node.firstSeenAt, node.label);
    }],
    ['Watch', 'each breach Vori Vuruv lists at a service of yours was told in Watch, once the catalogue had it', (demo) => {
        assert.ok(demo.radar.breaches.length > 0);
        for (const breach of demo.radar.breaches) {
            const alerts = demo.events.filter((e) => e.kind === 'breach_alert' && `${e.title} ${e.detail}`.includes(breach.title));
            assert.equal(alerts.length, 1, breach.title);
            assert.ok(ms(alerts[0].discoveredAt) >= ms(breach.addedAt), `${breach.title}: told before the catalogue had it`);
        }
    }],
    ['Watch', 'the monthly report counts as alerts what Watch lists in the month, the Zedove leaks and openings among them', (demo) => {
        for (const [month, report] of Object.entries(demo.reports)) {
            const events = demo.events.filter((e) => inMonth(e.discoveredAt, month));
            assert.equal(report.current.alerts, events.length, `${month}: alerts`);
            assert.equal(report.current.exposedAlerts, events.filter((e) => e.severity === 'exposed').length, `${month}: serious alerts`);
            const zedove = events.filter((e) => e.kind === 'alias_exposure').length;
            assert.equal(report.current.canaryLeaks + report.current.tripwireOpenings, zedove, `${month}: Zedove leaks and openings`);
        }
    }],

    ['Scans', 'every item and link of the graph was first seen by a scan the scan history holds', (demo) => {
        for (const item of [...demo.graph.nodes, ...demo.graph.edges]) {
            assert.ok(demo.scanTimes.has(ms(item.firstSeenAt)), `${item.label ?? item.relation} first seen ${item.firstSeenAt}, when no scan finished`);
        }
    }],
    ['Scans', 'what Watch and Mirror say a scan found is dated by a scan of the history, and Mirror last checked at one', (demo) => {
        for (const event of demo.events.filter((e) => e.kind === 'new_account' || e.kind === 'impersonation_signal')) {
            assert.ok(demo.scanTimes.has(ms(event.discoveredAt)), `${event.detail} at ${event.discoveredAt}, when no scan finished`);
        }
        for (const candidate of demo.mirror.candidates) {
            assert.ok(demo.scanTimes.has(ms(candidate.detectedAt)), `${candidate.handle} found ${candidate.detectedAt}, when no scan finished`);
            assert.ok(ms(candidate.detectedAt) <= ms(demo.mirror.lastCheckedAt), candidate.handle);
        }
        assert.ok(demo.scanTimes.has(ms(demo.mirror.lastCheckedAt)), `Mirror last checked ${demo.mirror.lastCheckedAt}, when no scan finished`);
    }],
    ['Scans', 'Watch’s last scheduled scan and the overview’s last scan are scans of the history', (demo) => {
        const last = ms(demo.watchSettings.lastRunAt);
        assert.ok(demo.snapshots.some((s) => ms(s.createdAt) >= last && ms(s.createdAt) - last < 60_000), `no scan ran at ${demo.watchSettings.lastRunAt}`);
        assert.equal(demo.latestScan.status, 'completed');
        assert.equal(ms(demo.latestScan.finishedAt), ms(demo.snapshots.at(-1).createdAt));
    }],
    ['Scans', 'each verified account was verified before the scan that first saw its item', (demo) => {
        const accounts = demo.graph.nodes.filter((n) => n.kind === 'account' && n.verification === 'verified');
        assert.ok(accounts.length > 0);
        for (const node of accounts) {
            const verified = demo.verifiedAccounts.find((a) => a.profileUrl === node.url);
            assert.ok(verified, node.label);
            assert.ok(ms(verified.verifiedAt) < ms(node.firstSeenAt), `${node.label}: verified ${verified.verifiedAt}, first seen ${node.firstSeenAt}`);
        }
    }],

    ['Fixes', 'a fix made on an account names that account, and the link it removes runs from it', async (demo) => {
        const model = await load_model();
        const identity = model.to_identity_model(await page_graph(demo.graph));
        const nodes = new Map(demo.graph.nodes.map((n) => [n.id, n]));
        const edges = new Map(demo.graph.edges.map((e) => [e.id, e]));
        // The kind of fix, the kinds its link joins (from, to), and the item its title names.
        const shapes = {
            change_avatar: [['account'], ['avatar'], 'from'],
            unlink_email: [['account'], ['email'], 'from'],
            hide_commit_email: [['account'], ['email'], 'from'],
            separate_username: [['account'], ['username'], 'from'],
        };
        const checked = new Set();
        for (const fix of model.candidate_fixes(identity)) {
            const shape = shapes[fix.kind];
            if (shape === undefined) continue;
            const edge = edges.get(fix.targetEdgeId);
            const [from, to] = [nodes.get(edge.from), nodes.get(edge.to)];
            assert.ok(shape[0].includes(from.kind) && shape[1].includes(to.kind), `${fix.title}: a ${edge.relation} link from ${from.kind} ${from.label} to ${to.kind} ${to.label}`);
            assert.ok(fix.title.endsWith(` on ${from.label}`) || fix.title.includes(` on ${from.label} `), fix.title);
            checked.add(fix.kind);
        }
        assert.deepEqual([...checked].sort(), Object.keys(shapes).sort(), 'the demo has a fix of each such kind');
    }],

    ['Realism', 'a breach the mail warned about was in the catalogue before the last warning came, and after it happened', (demo) => {
        const warned = demo.radar.breaches.filter((b) => demo.radar.notices.some((n) => n.domain === b.domain));
        assert.ok(warned.length > 0);
        for (const breach of warned) {
            const notice = demo.radar.notices.find((n) => n.domain === breach.domain);
            assert.ok(ms(breach.addedAt) <= ms(notice.lastSeenAt), `${breach.title} added ${breach.addedAt}, after the notices of ${notice.firstSeenAt} to ${notice.lastSeenAt}`);
            if (breach.breachDate !== null) assert.ok(ms(breach.breachDate) <= ms(breach.addedAt), breach.title);
        }
    }],
];

for (const date of DATES) {
    describe(`the demo as it stands on ${date}`, () => {
        let double;
        let demo;
        before(async () => {
            double = await startDouble(date);
            demo = await demoReads(double.base, date);
        });
        after(() => double?.child.stdin.end());

        for (const [row, name, check] of CHECKS) test(`${row}: ${name}`, () => check(demo));
    });
}

// The mail behind the demo's findings, as scripts/demo-mail.sh writes it into the demo mailbox.
describe('the demo mailbox', () => {
    // Sign-up mail: the subjects the mail check takes as "you have an account here".
    const SIGN_UP = /welcome to|verify your e-?mail|confirm your (e-?mail|account|registration)|account has been created|thanks? (you )?for (signing up|registering)/i;

    test('a service’s welcome and confirm-your-address mails come in the week its account was made', async () => {
        const { stdout } = await promisify(execFile)(process.execPath, [DEMO_MAIL], { maxBuffer: 16 * 1024 * 1024 });
        const { messages } = JSON.parse(stdout);
        const firstSignUp = new Map();
        for (const message of messages) {
            const subject = /^Subject: (.*)$/m.exec(message.text)[1];
            const sender = /^From: .*@([^>]+)>$/m.exec(message.text)[1];
            if (!SIGN_UP.test(subject)) continue;
            if (!firstSignUp.has(sender)) firstSignUp.set(sender, message.time);
            assert.ok(message.time - firstSignUp.get(sender) <= 7 * DAY,
                `“${subject}” from ${sender} on ${new Date(message.time).toISOString().slice(0, 10)}, long after its account was made`);
        }
        assert.ok(firstSignUp.size > 0);
    });
});
