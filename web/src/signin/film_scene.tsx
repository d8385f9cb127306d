// The sign-in film with the three steps it shows. Under reduced motion (or when the film cannot
// be played) the poster stands still and the last step, the one the poster shows, is marked.
// The screen can mount before the program has said which motion the user chose, so until the
// settings are known the poster stands in: the film is loaded only once it is certain to be
// wanted. Nor does it start before the screen has reached the window: playing it brings up the
// web view's whole media stack (on a first start it even scans the system's media plug-ins),
// work that has no place between the program's start and its first picture.
import { useEffect, useRef, useState } from "react";

import { prefers_reduced_motion, use_settings } from "../frame/settings";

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

// True from the first frame painted after mounting. A hidden window paints no frames, so this
// waits for the window to be shown as well.
function useFirstFramePainted(): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setPainted(true));
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
  return painted;
}

// Whether the film may play: the screen has been painted, the user's motion choice is known (or
// cannot be read at all) and asks for no reduced motion, and neither does the document or the
// system.
function useFilmWanted(): boolean {
  const painted = useFirstFramePainted();
  const settings = use_settings();
  if (!painted || (settings.data === undefined && !settings.isError)) return false;
  return settings.data?.motion !== "reduced" && !prefers_reduced_motion();
}

export function FilmScene() {
  const wanted = useFilmWanted();
  const [failed, setFailed] = useState(false);
  const still = !wanted || failed;
  const [step, setStep] = useState(LAST);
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
            onError={() => setFailed(true)}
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
