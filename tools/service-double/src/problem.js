// The service's error body (Problem) and the status each code is answered with.
// The program reads `code`, `retryable`, `retryAfterSeconds` and `issues`; the other
// members (`type`, `status`, `requestId`, `detail`) are there for people reading logs.

export const SERVICE_CODES = Object.freeze({
    VALIDATION_FAILED: { status: 400, retryable: false },
    MALFORMED_REQUEST: { status: 400, retryable: false },
    TOKEN_INVALID: { status: 400, retryable: false },
    CHALLENGE_INVALID: { status: 400, retryable: false },
    UNAUTHENTICATED: { status: 401, retryable: false },
    INVALID_CREDENTIALS: { status: 401, retryable: false },
    TWO_FACTOR_INVALID: { status: 401, retryable: false },
    ACCOUNT_LOCKED: { status: 403, retryable: false },
    CSRF_FAILED: { status: 403, retryable: false },
    FORBIDDEN: { status: 403, retryable: false },
    SEED_NOT_VERIFIED: { status: 403, retryable: false },
    NOT_FOUND: { status: 404, retryable: false },
    CONFLICT: { status: 409, retryable: false },
    EMAIL_TAKEN: { status: 409, retryable: false },
    LIMIT_REACHED: { status: 409, retryable: false },
    SCAN_IN_PROGRESS: { status: 409, retryable: true },
    PAYLOAD_TOO_LARGE: { status: 413, retryable: false },
    UNSUPPORTED_MEDIA_TYPE: { status: 415, retryable: false },
    PASSWORD_TOO_WEAK: { status: 422, retryable: false },
    VERIFICATION_FAILED: { status: 422, retryable: true },
    RATE_LIMITED: { status: 429, retryable: true },
    INTERNAL: { status: 500, retryable: true },
    PROVIDER_NOT_CONFIGURED: { status: 501, retryable: false },
    UPSTREAM_UNAVAILABLE: { status: 502, retryable: true },
    SERVICE_UNAVAILABLE: { status: 503, retryable: true },
    // Not a code of the real service: a route of the contract that the double does not serve yet.
    NOT_IMPLEMENTED: { status: 501, retryable: false },
});

export const PROBLEM_CONTENT_TYPE = 'application/problem+json';

// Thrown by handlers (and the request pipeline) to answer with a Problem.
export class ProblemError extends Error {
    constructor(code, { status, retryable, retryAfterSeconds, issues, detail } = {}) {
        super(detail ? `${code}: ${detail}` : code);
        this.code = code;
        const known = SERVICE_CODES[code];
        this.status = status ?? known?.status ?? 400;
        this.retryable = retryable ?? known?.retryable ?? false;
        this.retryAfterSeconds = retryAfterSeconds;
        this.issues = issues ?? [];
        this.detail = detail;
    }
}

export function problem(code, options) {
    return new ProblemError(code, options);
}

export function validationFailed(issues) {
    return new ProblemError('VALIDATION_FAILED', { issues });
}

// The JSON body of a Problem, members in a fixed order.
export function problemBody(error, requestId) {
    const body = {
        type: `https://errors.lumarth.test/${error.code.toLowerCase().replaceAll('_', '-')}`,
        code: error.code,
        status: error.status,
        retryable: error.retryable,
        requestId: requestId ?? null,
    };
    if (error.retryAfterSeconds !== undefined && error.retryAfterSeconds !== null) {
        body.retryAfterSeconds = error.retryAfterSeconds;
    }
    if (error.issues && error.issues.length > 0) body.issues = error.issues;
    if (error.detail) body.detail = error.detail;
    return body;
}
