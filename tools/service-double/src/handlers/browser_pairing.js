// Browser pairing: the code the desktop program asks for once its user approved a pairing
// request of the browser extension.
//   connections.browser.pairing  201 {[code], expiresAt}: eight characters from an alphabet
//                                without look-alikes, in two groups of four ("K7QX-M2PD"), valid
//                                for 10 minutes; each call hands out a new code.
import { randomInt } from 'node:crypto';
import { isoTime } from '../state.js';

const ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
export const PAIRING_CODE_TTL_MS = 10 * 60 * 1000;

function pairingCode() {
    let code = '';
    for (let i = 0; i < 8; i += 1) {
        if (i === 4) code += '-';
        code += ALPHABET[randomInt(ALPHABET.length)];
    }
    return code;
}

export const handlers = {
    'connections.browser.pairing': ({ store }) => ({
        code: pairingCode(),
        expiresAt: isoTime(store.now() + PAIRING_CODE_TTL_MS),
    }),
};
