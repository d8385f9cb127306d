// RFC 6238 time-based one-time codes: HMAC-SHA-1, 30-second steps, 6 digits.
import { createHmac } from 'node:crypto';

export const TOTP_PERIOD_SECONDS = 30;
export const TOTP_DIGITS = 6;

const BASE32 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';

export function base32Decode(text) {
    const clean = text.replace(/[\s=]/g, '').toUpperCase();
    let bits = 0;
    let value = 0;
    const out = [];
    for (const ch of clean) {
        const index = BASE32.indexOf(ch);
        if (index < 0) throw new Error(`not base32: ${ch}`);
        value = (value << 5) | index;
        bits += 5;
        if (bits >= 8) {
            out.push((value >>> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    return Buffer.from(out);
}

// RFC 4226 HOTP for one counter value.
export function hotp(secretBytes, counter, digits = TOTP_DIGITS) {
    const message = Buffer.alloc(8);
    message.writeBigUInt64BE(BigInt(counter));
    const mac = createHmac('sha1', secretBytes).update(message).digest();
    const offset = mac[mac.length - 1] & 0x0f;
    const binary =
        ((mac[offset] & 0x7f) << 24) |
        (mac[offset + 1] << 16) |
        (mac[offset + 2] << 8) |
        mac[offset + 3];
    return String(binary % 10 ** digits).padStart(digits, '0');
}

export function totpAt(base32Secret, unixSeconds, digits = TOTP_DIGITS) {
    const counter = Math.floor(unixSeconds / TOTP_PERIOD_SECONDS);
    return hotp(base32Decode(base32Secret), counter, digits);
}

// Accepts the code of the current step and of `window` steps before and after it (clock skew).
export function totpVerify(base32Secret, code, unixSeconds, window = 1) {
    const secret = base32Decode(base32Secret);
    const counter = Math.floor(unixSeconds / TOTP_PERIOD_SECONDS);
    for (let step = -window; step <= window; step += 1) {
        if (counter + step < 0) continue;
        if (hotp(secret, counter + step) === code) return true;
    }
    return false;
}
