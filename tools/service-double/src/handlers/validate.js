// Request-body checks shared by the handlers. A Checker collects every issue of one body and throws
// one VALIDATION_FAILED Problem with all of them (issue codes are lower snake case).
import { normalisePassword } from '../state.js';
import { validationFailed } from '../problem.js';

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const OPAQUE_TOKEN_PATTERN = /^[A-Za-z0-9_-]{32,128}$/;

// Passwords that a real service would refuse as too easy to guess (PASSWORD_TOO_WEAK).
const COMMON_PASSWORDS = new Set([
    'password1234', 'password12345', '123456789012', '1234567890123', 'qwertyuiopas',
    'letmein12345', 'iloveyou1234', 'aaaaaaaaaaaa', 'passwordpassword', 'lumarthlumarth',
]);

export function isWeakPassword(password, email) {
    const lower = password.toLowerCase();
    if (COMMON_PASSWORDS.has(lower)) return true;
    if (new Set(lower).size < 5) return true;
    const local = (email ?? '').split('@')[0];
    return local.length >= 4 && lower.includes(local.toLowerCase());
}

export class Checker {
    constructor(body) {
        this.issues = [];
        this.isObject = body !== null && typeof body === 'object' && !Array.isArray(body);
        this.body = this.isObject ? body : {};
        if (!this.isObject) this.issues.push({ path: 'body', code: 'invalid_type' });
    }

    fail(path, code) {
        this.issues.push({ path, code });
        return undefined;
    }

    string(path, { optional = false } = {}) {
        const value = this.body[path];
        if (value === undefined || value === null) return optional || !this.isObject ? undefined : this.fail(path, 'required');
        if (typeof value !== 'string') return this.fail(path, 'invalid_type');
        return value;
    }

    // Email: trimmed, lower-cased, at most 254 characters, an address.
    email(path = 'email') {
        const raw = this.string(path);
        if (raw === undefined) return undefined;
        const email = raw.trim().toLowerCase();
        if (email.length > 254 || !EMAIL_PATTERN.test(email)) return this.fail(path, 'invalid_email');
        return email;
    }

    // Password (min 1) or NewPassword (min 12): 1..256 characters after NFKC normalisation.
    password(path, min = 1) {
        const raw = this.string(path);
        if (raw === undefined) return undefined;
        const password = normalisePassword(raw);
        const length = [...password].length;
        if (length < min) return this.fail(path, 'too_short');
        if (length > 256) return this.fail(path, 'too_long');
        return password;
    }

    oneOf(path, values) {
        const value = this.string(path);
        if (value === undefined) return undefined;
        return values.includes(value) ? value : this.fail(path, 'invalid_enum');
    }

    clientKind(path = 'client') {
        return this.oneOf(path, ['web', 'desktop']);
    }

    // OtpCode: trimmed, 6 to 16 characters.
    otpCode(path = 'code') {
        const raw = this.string(path);
        if (raw === undefined) return undefined;
        const code = raw.trim();
        if (code.length < 6 || code.length > 16) return this.fail(path, 'invalid');
        return code;
    }

    // OpaqueToken: 32 to 128 characters of A-Z a-z 0-9 _ -.
    opaqueToken(path) {
        const value = this.string(path);
        if (value === undefined) return undefined;
        return OPAQUE_TOKEN_PATTERN.test(value) ? value : this.fail(path, 'invalid_format');
    }

    done() {
        if (this.issues.length > 0) throw validationFailed(this.issues);
    }
}
