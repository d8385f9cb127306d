// The sign-in film with the three steps it shows. Under reduced motion (or when the film cannot
// be played) the poster stands still and the last step, the one the poster shows, is marked.
import { useEffect, useRef, useState } from "react";

import { prefers_reduced_motion } from "../frame/settings";

export const FILM = "/login-film.webm";
export const POSTER = "/login-film-poster.webp";

const STEPS = [
  { text: "Map your accounts", until: 7 },
  { text: "Find the links", until: 12.5 },
  { text: "Preview the fix", until: 20 },
] as const;
const LAST = STEPS.length - 1;

export function step_at(seconds: number): number {
  if (!(seconds >= 0)) return LAST;
  const index = STEPS.findIndex((step) => seconds < step.until);
  return index === -1 ? LAST : index;
}

export function FilmScene() {
  const [still, setStill] = useState(prefers_reduced_motion);
  const [step, setStep] = useState(still ? LAST : 0);
  const video = useRef<HTMLVideoElement>(null);

  useEffect(() => {
    if (still) {
      setStep(LAST);
      return;
    }
    let frame = 0;
    const follow = () => {
      const element = video.current;
      if (element !== null) {
        const next = step_at(element.currentTime);
        setStep((current) => (current === next ? current : next));
      }
      frame = window.requestAnimationFrame(follow);
    };
    frame = window.requestAnimationFrame(follow);
    return () => window.cancelAnimationFrame(frame);
  }, [still]);

  return (
    <div className="lm-film">
      <div className="lm-film__frame">
        {still ? (
          <img className="lm-film__media" src={POSTER} alt="" />
        ) : (
          <video
            ref={video}
            className="lm-film__media"
            src={FILM}
            poster={POSTER}
            muted
            loop
            autoPlay
            playsInline
            disablePictureInPicture
            aria-hidden="true"
            onError={() => setStill(true)}
          />
        )}
      </div>
      <ol className="lm-film__steps">
        {STEPS.map((s, index) => (
          <li key={s.text} aria-current={index === step ? "step" : undefined}>
            <span className="lm-film__number" aria-hidden="true">
              {index + 1}
            </span>
            {s.text}
          </li>
        ))}
      </ol>
    </div>
  );
}
