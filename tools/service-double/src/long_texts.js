// Long texts: every text of a reply that a person reads (labels, names, titles, hosts, addresses,
// web addresses) made `length` characters long without a single place to break a line, so a test
// can show that no page grows wider than its window whatever the service sends. Each stays valid
// for the route contract (a host stays a host name, an address an e-mail address, a web address
// a URL; a letter's company and name keep to the contract's 120 characters) and distinct from the
// others, and ids, kinds, states, times and numbers are left as they are.

const TEXT_KEYS = new Set([
    'label', 'name', 'title', 'detail', 'description', 'company', 'handle', 'displayName', 'subject',
    'text', 'value', 'note', 'instructions', 'userAgentSummary', 'approximateNetwork', 'network',
    'city', 'region', 'reference', 'leakedTo', 'contact', 'group', 'bioField', 'handleHint',
]);
const TEXT_LIST_KEYS = new Set(['identifiers', 'dataClasses', 'recommendations', 'actions']);
const HOST_KEYS = new Set(['domain', 'senderDomain', 'serviceDomain', 'host']);
const URL_KEYS = new Set(['url', 'profileUrl', 'optOutUrl', 'reportUrl', 'destination']);
const EMAIL_KEYS = new Set(['address', 'email', 'to']);

// The contract's caps on a letter's texts (a letter is the record with a `contact`).
const LETTER_CAPS = { company: 120, name: 120, reference: 200, leakedTo: 200 };

// Letters and digits of the original, then a filler, to `length`: no blank, hyphen, slash or
// other place where a line may break.
function unbroken(original, length) {
    const stem = String(original).normalize('NFKD').replace(/[^A-Za-z0-9]/g, '');
    let text = stem;
    while (text.length < length) text += 'Longvaluewithoutabreak';
    return text.slice(0, length);
}

// A host name of `length` characters: labels of at most 60 letters, joined by dots (which do not
// let a line break either), ending in ".example".
function longHost(original, length) {
    let size = Math.max(1, length - '.example'.length);
    while (size > 1 && size + Math.ceil(size / 60) - 1 + '.example'.length > length) size -= 1;
    const labels = unbroken(original, size).toLowerCase().match(/.{1,60}/g);
    return `${labels.join('.')}.example`;
}

// Enumerated values that share a key with texts (a look-alike's `label`) stay as they are.
const ENUM_VALUE = /^[a-z]+(?:_[a-z]+)+$/;

function lengthen(key, value, length, caps) {
    if (typeof value !== 'string' || value === '' || ENUM_VALUE.test(value)) return value;
    const size = Math.min(length, caps[key] ?? Infinity);
    if (TEXT_KEYS.has(key)) return unbroken(value, size);
    if (HOST_KEYS.has(key)) return longHost(value, size);
    if (URL_KEYS.has(key)) {
        if (!/^https?:\/\//.test(value)) return value;
        const path = unbroken(value, Math.floor(size / 3));
        return `https://${longHost(value, size - path.length - 'https:///'.length)}/${path}`;
    }
    if (EMAIL_KEYS.has(key)) {
        if (!value.includes('@')) return value;
        const local = unbroken(value.split('@')[0], 60).toLowerCase();
        return `${local}@${longHost(value.split('@')[1], size - local.length - 1)}`;
    }
    return value;
}

// A copy of a reply with its readable texts made long.
export function longTexts(reply, length) {
    if (Array.isArray(reply)) return reply.map((item) => longTexts(item, length));
    if (reply === null || typeof reply !== 'object') return reply;
    const caps = 'contact' in reply ? LETTER_CAPS : {};
    const out = {};
    for (const [key, value] of Object.entries(reply)) {
        if (TEXT_LIST_KEYS.has(key) && Array.isArray(value) && value.every((v) => typeof v === 'string')) {
            out[key] = value.map((v) => lengthen('label', v, length, caps));
        } else if (value !== null && typeof value === 'object') {
            out[key] = longTexts(value, length);
        } else {
            out[key] = lengthen(key, value, length, caps);
        }
    }
    return out;
}
