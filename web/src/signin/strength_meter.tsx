import type { PasswordRating } from "./password_rating";

export function meter_tone(rating: PasswordRating): "empty" | "strong" | "fair" | "weak" {
  if (rating.label === "") return "empty";
  if (rating.accepted) return "strong";
  return rating.score >= 2 ? "fair" : "weak";
}

export function StrengthMeter({ rating }: { rating: PasswordRating }) {
  const tone = meter_tone(rating);
  const lit = rating.label === "" ? 0 : rating.score + 1;
  return (
    <div className={`lm-meter lm-meter--${tone}`} aria-live="polite">
      <div className="lm-meter__bars" aria-hidden="true">
        {[0, 1, 2, 3, 4].map((bar) => (
          <span key={bar} className={bar < lit ? "lm-meter__bar lm-meter__bar--lit" : "lm-meter__bar"} />
        ))}
      </div>
      <p className="lm-meter__text">
        {rating.label === "" ? (
          "At least 12 characters. A few unrelated words work well."
        ) : (
          <>
            <strong>{rating.label}</strong>
            {rating.advice !== "" && <> {rating.advice}</>}
          </>
        )}
      </p>
    </div>
  );
}
