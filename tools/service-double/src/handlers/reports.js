// The monthly privacy report.
//
//   reports.monthly  query month (YYYY-MM) -> MonthlyReport {month, generatedAt, scoreAtStart,
//                    current, previous, protectedNow, breaches, recommendations}. A month not of
//                    that form: 400 VALIDATION_FAILED {path: "month", code: "invalid_format"}; a
//                    month after the current one (UTC): {path: "month", code: "invalid"}.
//
// Every figure is read from the account's own data, as the other routes answer it, so the report
// agrees with the pages: a month's counts are the scans, alerts, Zedove mail, tripwire openings,
// new breaches, removals and letters that fall in it; the score at a month's end is the score of
// the graph as the overview computes it (the exposure model, persistent lens) for the current
// month, and that of the last scan before the month ended for earlier ones; the score at the start
// is the last scan's before the month began. What is protected now counts the verified accounts,
// the active Zedove addresses and tripwires, the data tree's items and the letters waiting for an
// answer. Months before the account existed are empty.
import { SCAN_LENS, bestFix, lensScores } from '../model.js';
import { validationFailed } from '../problem.js';
import { isoTime } from '../state.js';
import { handlers as canary } from './canary.js';
import { handlers as dataTree } from './data_tree.js';
import { stateOf, verifiedAccounts } from './graph.js';
import { handlers as letters } from './letters.js';
import { radarView } from './radar.js';
import { handlers as reborn } from './reborn.js';
import { handlers as watch } from './watch.js';

const MONTH = /^(\d{4})-(0[1-9]|1[0-2])$/;

const monthStart = (year, month) => Date.UTC(year, month - 1, 1);
const within = (time, [start, end]) => {
    if (time === null || time === undefined) return false;
    const ms = typeof time === 'number' ? time : Date.parse(time);
    return ms >= start && ms < end;
};

// Everything the report reads, once per request.
function accountData(store, user) {
    const ctx = { store, user };
    const state = stateOf(store, user.id);
    const aliases = canary['canary.aliases.list'](ctx).aliases;
    const tripwires = canary['tripwires.list'](ctx).tripwires;
    return {
        graph: state,
        scans: state.snapshots.map((s) => ({ at: s.createdAt, score: s.lensScores[SCAN_LENS] })),
        accounts: verifiedAccounts(store, user),
        events: watch['watch.events.list']({ ...ctx, query: { limit: '200' } }).events,
        aliases,
        aliasEvents: aliases.flatMap((a) => canary['canary.aliases.events']({ ...ctx, params: { id: a.id } }).events),
        tripwires,
        openings: tripwires.flatMap((t) => canary['tripwires.hits']({ ...ctx, params: { id: t.id } }).hits),
        items: dataTree['datatree.list'](ctx).items,
        letters: letters['letters.list'](ctx).letters,
        removals: reborn['reborn.removals.list'](ctx).removals,
        breaches: radarView(store, user).breaches,
    };
}

// The score standing at `end`: the last scan's before it, or null when there was none.
function scoreAt(data, end) {
    const before = data.scans.filter((scan) => scan.at < end);
    return before.length > 0 ? before[before.length - 1].score : null;
}

function counts(data, range, score) {
    const inRange = (time) => within(time, range);
    const mail = data.aliasEvents.filter((e) => e.kind !== 'disabled' && inRange(e.occurredAt));
    const alerts = data.events.filter((e) => inRange(e.discoveredAt));
    return {
        score,
        scans: data.scans.filter((scan) => inRange(scan.at)).length,
        alerts: alerts.length,
        exposedAlerts: alerts.filter((e) => e.severity === 'exposed').length,
        canaryMail: mail.length,
        canaryLeaks: mail.filter((e) => e.kind === 'unexpected_sender').length,
        tripwireOpenings: data.openings.filter((h) => inRange(h.occurredAt)).length,
        newBreaches: data.breaches.filter((b) => inRange(b.addedAt)).length,
        removalsSubmitted: data.removals.filter((r) => inRange(r.submittedAt)).length,
        removalsConfirmed: data.removals.filter((r) => inRange(r.removedAt)).length,
        // A listing that came back is noticed when its check falls due after the removal.
        removalsReappeared: data.removals.filter((r) => r.status === 'reappeared' && inRange(r.lastCheckedAt ?? r.removedAt)).length,
        lettersSent: data.letters.filter((l) => inRange(l.sentAt)).length,
        lettersAnswered: data.letters.filter((l) => inRange(l.answeredAt)).length,
    };
}

function recommendations(data, range, isCurrent) {
    const list = [];
    for (const breach of data.breaches.filter((b) => within(b.addedAt, range))) {
        list.push(`Change your password at ${breach.domain} and turn on two-step sign-in there.`);
    }
    if (isCurrent) {
        for (const letter of data.letters.filter((l) => l.overdue)) {
            list.push(`Your letter to ${letter.company} is overdue: send the reminder Dadu Ruvezu prepared.`);
        }
    }
    const fix = data.graph.nodes.length > 0 ? bestFix(data.graph) : null;
    if (fix !== null) list.push(`${fix.title}: of all fixes it lowers your linkability the most.`);
    if (data.accounts.length === 0) list.push('Verify an account you own, so that Lumarth can map what connects to you.');
    return list;
}

export const handlers = {
    'reports.monthly': ({ query, store, user }) => {
        const text = typeof query?.month === 'string' ? query.month : '';
        const match = MONTH.exec(text);
        if (!match) throw validationFailed([{ path: 'month', code: 'invalid_format' }]);
        const now = store.now();
        const today = new Date(now);
        const current = monthStart(today.getUTCFullYear(), today.getUTCMonth() + 1);
        const start = monthStart(Number(match[1]), Number(match[2]));
        if (start > current) throw validationFailed([{ path: 'month', code: 'invalid' }]);
        const end = monthStart(Number(match[1]), Number(match[2]) + 1);
        const previousStart = monthStart(Number(match[1]), Number(match[2]) - 1);
        const created = Date.parse(user.createdAt);
        const isCurrent = start === current;

        const data = accountData(store, user);
        const scans = data.scans.length > 0;
        // The current month ends with the graph as it is now, as the overview shows it.
        const endScore = isCurrent ? (scans ? lensScores(data.graph)[SCAN_LENS] : null) : scoreAt(data, end);
        const empty = (range) => counts({ ...data, scans: [], events: [], aliasEvents: [], openings: [], breaches: [], removals: [], letters: [] }, range, null);
        const previousRange = [previousStart, start];
        return {
            month: text,
            generatedAt: isoTime(now),
            scoreAtStart: end <= created ? null : scoreAt(data, start),
            current: end <= created ? empty([start, end]) : counts(data, [start, end], endScore),
            previous: start <= created ? empty(previousRange) : counts(data, previousRange, scoreAt(data, start)),
            protectedNow: {
                verifiedAccounts: data.accounts.length,
                canaryAddresses: data.aliases.filter((a) => a.status === 'active').length,
                tripwires: data.tripwires.filter((t) => t.status === 'active').length,
                dataItems: data.items.length,
                lettersOpen: data.letters.filter((l) => l.status === 'sent').length,
                lettersOverdue: data.letters.filter((l) => l.overdue).length,
            },
            breaches: end <= created ? [] : data.breaches
                .filter((b) => within(b.addedAt, [start, end]))
                .map((b) => ({ title: b.title, domain: b.domain, dataClasses: [...b.dataClasses] })),
            recommendations: end <= created ? [] : recommendations(data, [start, end], isCurrent),
        };
    },
};
