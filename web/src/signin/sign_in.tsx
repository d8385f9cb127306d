// The sign-in screen: sign in (with a second step when the account asks for it), create an
// account, or set a new password with a reset code from support. Every failure keeps what was
// typed; only an expired second step sends the user back to the start.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Shield } from "lucide-react";
import { type FormEvent, type ReactNode, type RefObject, useEffect, useRef, useState } from "react";

import { type AuthStatus, commands } from "../commands";
import { error_code, error_text } from "../ui/base/error_text";
import { IMPRINT_PAGE, SUPPORT_PAGE } from "../ui/base/links";
import { keys } from "../frame/query_keys";
import { STORAGE_KEYS, storage_get, storage_set } from "../frame/storage";
import { BrandMark } from "../ui/brand_mark";
import { Button } from "../ui/button";
import { ExternalLink } from "../ui/external_link";
import { InlineError } from "../ui/feedback";
import { PasswordField, TextField } from "../ui/fields";
import { FilmScene } from "./film_scene";
import { NO_RATING, type PasswordRating, load_estimator, rate_password } from "./password_rating";
import { CODE_MAX_LENGTH, type FormValues, type Mode, email_to_remember, is_complete } from "./rules";
import { ServerForm } from "./server_form";
import { StrengthMeter } from "./strength_meter";

const RATING_DELAY_MS = 120;

const TEXTS: Record<Mode, { title: string; lead: ReactNode; button: string }> = {
  signIn: { title: "Sign in", lead: "Continue to your privacy overview.", button: "Sign in" },
  create: { title: "Create your account", lead: "It takes a minute.", button: "Create account" },
  code: {
    title: "Two-step sign-in",
    lead: "Enter the six-digit code from your authenticator app.",
    button: "Sign in",
  },
  reset: {
    title: "Reset your password",
    lead: (
      <>
        <ExternalLink href={SUPPORT_PAGE}>Open a ticket in your Lumarth account</ExternalLink>
        {" if you’re still signed in on the website. If not, use the "}
        <ExternalLink href={IMPRINT_PAGE}>contact details in the imprint</ExternalLink>
        {" and write from your account email. Support sends you a reset code; enter it here with a new password."}
      </>
    ),
    button: "Set new password",
  },
};

interface Rated {
  password: string;
  email: string;
  rating: PasswordRating;
}

// Rates the password a moment after typing stops. The rating remembers what it rated, so a form
// is never accepted on the rating of a password that has since changed. The estimator starts
// loading as soon as a form that rates passwords opens, so that it is there by the first key.
function use_password_rating(password: string, email: string, active: boolean): Rated {
  const [rated, setRated] = useState<Rated>({ password: "", email: "", rating: NO_RATING });
  useEffect(() => {
    // A failed load is tried again by the first rating.
    if (active) load_estimator().catch(() => undefined);
  }, [active]);
  useEffect(() => {
    if (!active) return;
    if (password === "") {
      setRated({ password, email, rating: NO_RATING });
      return;
    }
    let live = true;
    const timer = window.setTimeout(() => {
      rate_password(password, email).then(
        (rating) => {
          if (live) setRated({ password, email, rating });
        },
        () => undefined,
      );
    }, RATING_DELAY_MS);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [password, email, active]);
  return rated;
}

function BrandColumn() {
  const version = useQuery({ queryKey: keys.appInfo, queryFn: commands.appInfo }).data?.version;
  return (
    <section className="lm-signin__brand" aria-label="Lumarth">
      <div className="lm-signin__logo">
        <BrandMark size={44} decorative />
        <span>Lumarth</span>
      </div>
      <p className="lm-signin__headline">Know what connects you.</p>
      <p className="lm-signin__lead">
        Lumarth maps how your own accounts link together and shows the fix before you make it.
      </p>
      <FilmScene />
      <footer className="lm-signin__footer">
        <p className="lm-row">
          <Shield size={16} aria-hidden="true" />
          Self-scan only. Lumarth never searches for other people.
        </p>
        {version !== undefined && <p className="lm-muted">Version {version}</p>}
      </footer>
    </section>
  );
}

// The moment the sign-in screen first reaches the screen, as a performance mark the start-up
// benchmark reads (bench/shell). A hidden window runs no animation frames, so the frame callback
// waits for the window to be shown; the timer after it runs once that frame is painted.
export const SIGN_IN_PAINTED_MARK = "lumarth:sign-in-painted";

function use_first_paint_mark() {
  useEffect(() => {
    if (performance.getEntriesByName(SIGN_IN_PAINTED_MARK).length > 0) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => {
        if (performance.getEntriesByName(SIGN_IN_PAINTED_MARK).length === 0) {
          performance.mark(SIGN_IN_PAINTED_MARK);
        }
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
}

// A new mode replaces the fields and links, often the very link that had the focus; the focus
// then goes to the first field still to fill in (else the first field), never to the page.
function useFocusOnModeChange(mode: Mode, form: RefObject<HTMLFormElement | null>) {
  const shown = useRef(mode);
  useEffect(() => {
    if (shown.current === mode) return;
    shown.current = mode;
    const fields = [...(form.current?.querySelectorAll("input") ?? [])].filter((f) => !f.disabled);
    (fields.find((f) => f.value === "") ?? fields[0])?.focus();
  }, [mode, form]);
}

export function SignIn() {
  use_first_paint_mark();
  const client = useQueryClient();
  const [mode, setMode] = useState<Mode>("signIn");
  const [form, setForm] = useState<FormValues>(() => ({
    email: storage_get(STORAGE_KEYS.lastEmail) ?? "",
    password: "",
    repeat: "",
    code: "",
    backup: false,
  }));
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<unknown>(null);
  const formRef = useRef<HTMLFormElement>(null);
  useFocusOnModeChange(mode, formRef);

  const rates = mode === "create" || mode === "reset";
  const rated = use_password_rating(form.password, form.email, rates);
  const current = rated.password === form.password && rated.email === form.email;
  // While a new rating is pending the last one stays on screen; it only counts once current.
  const rating = rates && form.password !== "" ? rated.rating : NO_RATING;
  const complete = is_complete(mode, form, current && rated.rating.accepted);

  const set = (changes: Partial<FormValues>) => setForm((f) => ({ ...f, ...changes }));

  const go = (next: Mode) => {
    setMode(next);
    setFailure(null);
    setNotice(null);
    set({ password: "", repeat: "" });
  };

  const signed_in = (status: AuthStatus) => {
    const remembered = email_to_remember(form.email);
    if (remembered !== null) storage_set(STORAGE_KEYS.lastEmail, remembered);
    client.setQueryData(keys.auth, status);
  };

  const attempt = async () => {
    setBusy(true);
    setFailure(null);
    try {
      switch (mode) {
        case "signIn": {
          const status = await commands.authLogin(form.email, form.password);
          if (status.twoFactorRequired) {
            set({ code: "", backup: false });
            setNotice(null);
            setMode("code");
          } else {
            signed_in(status);
          }
          break;
        }
        case "code":
          try {
            signed_in(await commands.authLogin2fa(form.code));
          } catch (error) {
            if (error_code(error) !== "CHALLENGE_INVALID") throw error;
            set({ password: "" });
            setMode("signIn");
            setNotice("That took too long. Sign in again.");
          }
          break;
        case "create":
          signed_in(await commands.authRegister(form.email, form.password));
          break;
        case "reset":
          await commands.authReset(form.code, form.password);
          set({ password: "", repeat: "", code: "" });
          setMode("signIn");
          setNotice("Password changed. Sign in with your new password.");
          break;
      }
    } catch (error) {
      setFailure(error);
    } finally {
      setBusy(false);
    }
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (complete && !busy) void attempt();
  };

  const texts = TEXTS[mode];
  const mismatch = form.repeat !== "" && form.repeat !== form.password;

  return (
    <div className="lm-signin">
      <BrandColumn />
      <main className="lm-signin__main">
        <form className="lm-signin__form" onSubmit={submit} noValidate ref={formRef}>
          <header className="lm-signin__header">
            <h1>{texts.title}</h1>
            <p className="lm-muted">{texts.lead}</p>
          </header>

          {notice !== null && (
            <p className="lm-signin__notice" role="status">
              {notice}
            </p>
          )}

          {mode === "code" && (
            <TextField
              key={form.backup ? "backup" : "authenticator"}
              label={form.backup ? "Backup code" : "Authenticator code"}
              value={form.code}
              onChange={(event) => set({ code: event.target.value })}
              autoComplete="one-time-code"
              inputMode={form.backup ? "text" : "numeric"}
              maxLength={form.backup ? CODE_MAX_LENGTH.backup : CODE_MAX_LENGTH.authenticator}
              autoFocus
              spellCheck={false}
              hint={
                form.backup
                  ? "One of the codes you saved when you turned on two-step sign-in, like ABCDE-12345. Each works once."
                  : "Open your authenticator app and type the current code for Lumarth."
              }
            />
          )}

          {(mode === "signIn" || mode === "create") && (
            <TextField
              label="Email"
              type="email"
              autoComplete="email"
              value={form.email}
              onChange={(event) => set({ email: event.target.value })}
              spellCheck={false}
            />
          )}

          {mode === "create" && (
            <p className="lm-signin__warning">
              Use an email address you really own. Lumarth doesn’t send a confirmation, but if the
              address isn’t yours, we can’t verify you and can’t reset your password.
            </p>
          )}

          {mode === "reset" && (
            <TextField
              label="Reset code"
              value={form.code}
              onChange={(event) => set({ code: event.target.value })}
              autoComplete="off"
              spellCheck={false}
              hint="The code from your support ticket. It works once and expires after an hour."
            />
          )}

          {mode !== "code" && (
            <PasswordField
              label={mode === "signIn" ? "Password" : "New password"}
              autoComplete={mode === "signIn" ? "current-password" : "new-password"}
              value={form.password}
              onChange={(event) => set({ password: event.target.value })}
            />
          )}

          {rates && (
            <>
              <StrengthMeter rating={rating} />
              <PasswordField
                label="Repeat password"
                autoComplete="new-password"
                value={form.repeat}
                onChange={(event) => set({ repeat: event.target.value })}
                {...(mismatch ? { error: "The passwords don’t match." } : {})}
              />
            </>
          )}

          {failure !== null && <InlineError>{error_text(failure)}</InlineError>}
          <Button type="submit" variant="primary" loading={busy} disabled={!complete}>
            {texts.button}
          </Button>

          <nav className="lm-signin__links" aria-label="Other ways in">
            {mode === "code" && (
              <>
                <button
                  type="button"
                  className="lm-link-button"
                  onClick={() => {
                    set({ code: "", backup: !form.backup });
                    setFailure(null);
                  }}
                >
                  {form.backup ? "Use the authenticator app" : "Use a backup code instead"}
                </button>
                <button type="button" className="lm-link-button" onClick={() => go("signIn")}>
                  Back
                </button>
              </>
            )}
            {mode === "signIn" && (
              <>
                <button type="button" className="lm-link-button" onClick={() => go("create")}>
                  Create an account
                </button>
                <button type="button" className="lm-link-button" onClick={() => go("reset")}>
                  Forgot password?
                </button>
              </>
            )}
            {(mode === "create" || mode === "reset") && (
              <button type="button" className="lm-link-button" onClick={() => go("signIn")}>
                I already have an account
              </button>
            )}
          </nav>
        </form>
        <ServerForm />
      </main>
    </div>
  );
}
