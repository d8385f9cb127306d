// Rating a new password. The estimator (about 1.6 MB of code and word lists) is fetched on the
// first rating only, so a user who just signs in never loads it.
export interface PasswordRating {
  score: 0 | 1 | 2 | 3 | 4;
  label: string;
  accepted: boolean;
  advice: string;
}

// What the estimator says about one password.
export interface Estimate {
  score: number;
  warning: string | null;
  suggestions: readonly string[];
}

export type Estimator = (password: string, hints: readonly string[]) => Estimate;

export const NO_RATING: PasswordRating = Object.freeze({
  score: 0,
  label: "",
  accepted: false,
  advice: "",
});

export const MIN_LENGTH = 12;
const RATED_LENGTH = 128;
const LABELS = ["Too weak", "Weak", "Fair", "Strong", "Very strong"] as const;

const characters = (text: string) => [...text];

function clamp_score(score: number): PasswordRating["score"] {
  const whole = Math.trunc(Number.isFinite(score) ? score : 0);
  return Math.min(4, Math.max(0, whole)) as PasswordRating["score"];
}

// A short password never shows better than "Weak", whatever the estimator thinks of it, because
// the service refuses it anyway.
export function rating_from(password: string, estimate: Estimate): PasswordRating {
  if (password === "") return NO_RATING;
  const score = clamp_score(estimate.score);
  const longEnough = characters(password).length >= MIN_LENGTH;
  const accepted = longEnough && score >= 3;
  const shown = longEnough ? score : (Math.min(score, 1) as PasswordRating["score"]);
  let advice = "";
  if (!accepted) {
    advice = longEnough
      ? estimate.warning || estimate.suggestions[0] || "Add a few more uncommon words."
      : "Use at least 12 characters.";
  }
  return { score: shown, label: LABELS[shown], accepted, advice };
}

// The user's own words, which make a password easy to guess for anyone who knows the address.
export function user_hints(email: string): string[] {
  const address = email.trim().toLowerCase();
  const local = address.split("@")[0] ?? "";
  return [address, local, "lumarth"].filter((hint) => hint !== "");
}

let estimator: Promise<Estimator> | null = null;

export function load_estimator(): Promise<Estimator> {
  estimator ??= Promise.all([
    import("@zxcvbn-ts/core"),
    import("@zxcvbn-ts/language-common"),
    import("@zxcvbn-ts/language-en"),
  ]).then(
    ([core, common, en]) => {
      const factory = new core.ZxcvbnFactory({
        translations: en.translations,
        graphs: common.adjacencyGraphs,
        dictionary: { ...common.dictionary, ...en.dictionary },
      });
      return (password, hints) => {
        const result = factory.check(password, [...hints]);
        return {
          score: result.score,
          warning: result.feedback.warning,
          suggestions: result.feedback.suggestions,
        };
      };
    },
    (error: unknown) => {
      // A failed load (a broken bundle) is tried again on the next change, not cached.
      estimator = null;
      throw error;
    },
  );
  return estimator;
}

export async function rate_password(
  password: string,
  email: string,
  estimator: Promise<Estimator> | null = null,
): Promise<PasswordRating> {
  if (password === "") return NO_RATING;
  const estimate = await (estimator ?? load_estimator());
  const rated = characters(password).slice(0, RATED_LENGTH).join("");
  return rating_from(password, estimate(rated, user_hints(email)));
}
