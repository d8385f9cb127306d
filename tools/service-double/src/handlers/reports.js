// The monthly privacy report.
//
//   reports.monthly  query month (YYYY-MM) -> MonthlyReport {month, generatedAt, scoreAtStart,
//                    current, previous, protectedNow, breaches, recommendations}. A month not of
//                    that form: 400 VALIDATION_FAILED {path: "month", code: "invalid_format"}; a
//                    month after the current one (UTC): {path: "month", code: "invalid"}.
//
// The demo account's figures are the same for the same month on every run: the current month and
// the one before are fixed so that the report shows each kind of comparison (better, worse,
// unchanged, neutral) and an overdue letter; older months are worked out from the month's name,
// and a month without a scan has no score. Months before the account existed are empty. Other
// accounts get an empty report.
import { validationFailed } from '../problem.js';
import { isoTime } from '../state.js';
import { isDemo } from './per_user.js';

const MONTH = /^(\d{4})-(0[1-9]|1[0-2])$/;
const COUNT_NAMES = [
    'scans', 'alerts', 'exposedAlerts', 'canaryMail', 'canaryLeaks', 'tripwireOpenings', 'newBreaches',
    'removalsSubmitted', 'removalsConfirmed', 'removalsReappeared', 'lettersSent', 'lettersAnswered',
];

const monthIndex = (year, month) => year * 12 + (month - 1);
const monthText = (index) => `${Math.floor(index / 12)}-${String((index % 12) + 1).padStart(2, '0')}`;

function emptyCounts() {
    const counts = { score: null };
    for (const name of COUNT_NAMES) counts[name] = 0;
    return counts;
}

// The month before this one, and this one, relative to the clock.
const FIXED = {
    [-1]: {
        score: 44, scans: 5, alerts: 7, exposedAlerts: 5, canaryMail: 9, canaryLeaks: 1, tripwireOpenings: 0,
        newBreaches: 1, removalsSubmitted: 2, removalsConfirmed: 1, removalsReappeared: 0, lettersSent: 1,
        lettersAnswered: 0,
    },
    0: {
        score: 38, scans: 3, alerts: 7, exposedAlerts: 3, canaryMail: 14, canaryLeaks: 2, tripwireOpenings: 1,
        newBreaches: 1, removalsSubmitted: 4, removalsConfirmed: 3, removalsReappeared: 1, lettersSent: 2,
        lettersAnswered: 1,
    },
};

// A small deterministic number series for a month's name.
function series(text) {
    let state = 2166136261;
    for (const ch of text) state = Math.imul(state ^ ch.charCodeAt(0), 16777619) >>> 0;
    return (limit) => {
        state = Math.imul(state ^ (state >>> 15), 2246822507) >>> 0;
        state = Math.imul(state ^ (state >>> 13), 3266489909) >>> 0;
        return ((state ^ (state >>> 16)) >>> 0) % (limit + 1);
    };
}

function demoCounts(index, nowIndex, createdIndex) {
    if (index < createdIndex) return emptyCounts();
    const fixed = FIXED[index - nowIndex];
    if (fixed) return { ...fixed };
    const next = series(monthText(index));
    const counts = { score: null };
    for (const name of COUNT_NAMES) counts[name] = next(name === 'canaryMail' ? 12 : 4);
    counts.exposedAlerts = Math.min(counts.exposedAlerts, counts.alerts);
    counts.removalsConfirmed = Math.min(counts.removalsConfirmed, counts.removalsSubmitted);
    counts.lettersAnswered = Math.min(counts.lettersAnswered, counts.lettersSent);
    counts.newBreaches = Math.min(counts.newBreaches, OLDER_BREACHES.length);
    if (counts.scans > 0) counts.score = 36 + next(30);
    return counts;
}

// The breaches a month's report lists: as many as the month counts.
function demoBreaches(index, nowIndex, count) {
    if (index === nowIndex) return [DEMO_BREACH];
    return OLDER_BREACHES.slice(0, count);
}

const DEMO_BREACH = { title: 'Example Shop', domain: 'shop.example', dataClasses: ['Email addresses', 'Names', 'Passwords', 'Purchases'] };
const OLDER_BREACHES = [
    { title: 'Pixel Forum', domain: 'pixelforum.example', dataClasses: ['Email addresses', 'Usernames', 'IP addresses'] },
    { title: 'Snack Delivery', domain: 'snacks.example', dataClasses: ['Email addresses', 'Phone numbers', 'Physical addresses'] },
];

const DEMO_RECOMMENDATIONS = [
    'Change your password at shop.example and turn on two-step sign-in there.',
    'Your letter to Example Data GmbH is overdue: send the reminder Dadu Ruvezu prepared.',
    'Remove the link from your GitHub profile to your Steam profile; it joins your work and gaming identities.',
];

export const handlers = {
    'reports.monthly': ({ query, store, user }) => {
        const text = typeof query?.month === 'string' ? query.month : '';
        const match = MONTH.exec(text);
        if (!match) throw validationFailed([{ path: 'month', code: 'invalid_format' }]);
        const now = new Date(store.now());
        const nowIndex = monthIndex(now.getUTCFullYear(), now.getUTCMonth() + 1);
        const index = monthIndex(Number(match[1]), Number(match[2]));
        if (index > nowIndex) throw validationFailed([{ path: 'month', code: 'invalid' }]);

        const report = {
            month: text,
            generatedAt: isoTime(store.now()),
            scoreAtStart: null,
            current: emptyCounts(),
            previous: emptyCounts(),
            protectedNow: { verifiedAccounts: 0, canaryAddresses: 0, tripwires: 0, dataItems: 0, lettersOpen: 0, lettersOverdue: 0 },
            breaches: [],
            recommendations: ['Verify an account you own, so that Lumarth can map what connects to you.'],
        };
        if (!isDemo(user)) return report;

        const created = new Date(user.createdAt);
        const createdIndex = monthIndex(created.getUTCFullYear(), created.getUTCMonth() + 1);
        report.current = demoCounts(index, nowIndex, createdIndex);
        report.previous = demoCounts(index - 1, nowIndex, createdIndex);
        report.scoreAtStart = report.previous.score;
        report.protectedNow = { verifiedAccounts: 3, canaryAddresses: 4, tripwires: 2, dataItems: 13, lettersOpen: 2, lettersOverdue: 1 };
        if (index < createdIndex) {
            report.recommendations = [];
            return report;
        }
        report.breaches = demoBreaches(index, nowIndex, report.current.newBreaches).map((b) => structuredClone(b));
        report.recommendations = index === nowIndex ? DEMO_RECOMMENDATIONS : DEMO_RECOMMENDATIONS.slice(2);
        return report;
    },
};
