// Browser pairing: the code the desktop program asks for once its user approved a pairing
// request of the browser extension, or that the Connections page shows for pairing by hand.
//   connections.browser.pairing  201 {[code], expiresAt}: eight characters from an alphabet
//                                without look-alikes, in two groups of four ("K7QX-M2PD"), valid
//                                for 5 minutes and once; each call hands out a new code.
// The extension's side (typing the code) is the control call POST /__double/browser/paired, which
// uses the account's newest live code and adds the browser connection (completePairing).
import { randomInt } from 'node:crypto';
import { isoTime } from '../state.js';
import { addBrowser } from './mailboxes.js';

const ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
export const PAIRING_CODE_TTL_MS = 5 * 60 * 1000;
export const BROWSER_IDS = Object.freeze(['chrome', 'edge', 'brave', 'opera', 'vivaldi', 'chromium']);

function pairingCode() {
    let code = '';
    for (let i = 0; i < 8; i += 1) {
        if (i === 4) code += '-';
        code += ALPHABET[randomInt(ALPHABET.length)];
    }
    return code;
}

// Codes handed out, by account id, under the store's account table (a reset forgets them).
const codeTables = new WeakMap();

function codesOf(store, userId) {
    let table = codeTables.get(store.users);
    if (!table) {
        table = new Map();
        codeTables.set(store.users, table);
    }
    if (!table.has(userId)) table.set(userId, []);
    return table.get(userId);
}

// Completes pairing with the account's newest code that is still live, as the extension does when
// its user types the code. Answers the new BrowserConnection, or null without a live code.
export function completePairing(store, user, { browser = 'chrome', label, extensionVersion = '1.4.2' } = {}) {
    const codes = codesOf(store, user.id);
    const now = store.now();
    const live = codes.filter((c) => c.expiresAt > now);
    const code = live.at(-1);
    if (!code) return null;
    codes.splice(codes.indexOf(code), 1);
    const name = browser.charAt(0).toUpperCase() + browser.slice(1);
    return addBrowser(store, user, { browser, label: label ?? `${name} (paired with a code)`, extensionVersion });
}

export const handlers = {
    'connections.browser.pairing': ({ store, user }) => {
        const code = { code: pairingCode(), expiresAt: store.now() + PAIRING_CODE_TTL_MS };
        codesOf(store, user.id).push(code);
        return { code: code.code, expiresAt: isoTime(code.expiresAt) };
    },
};
