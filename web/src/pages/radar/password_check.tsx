// The password check. The password lives only in this field's state: the command is called
// directly (no query or mutation cache keeps its arguments), nothing about it is logged, and the
// field is emptied when the call ends, whatever the outcome.
import { type FormEvent, useState } from "react";

import { commands } from "../../commands";
import { parse, z } from "../../contract/zod_mini";
import { error_text } from "../../ui/base/error_text";
import { Button, InlineError, PasswordField } from "../../ui";
import { texts } from "./texts";
import { check_outcome, type CheckOutcome } from "./view_model";

const Count = z.number().check(z.int(), z.gte(0));

export function PasswordCheck() {
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<CheckOutcome | null>(null);
  const [failure, setFailure] = useState<unknown>(null);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (password === "" || busy) return;
    setBusy(true);
    setOutcome(null);
    setFailure(null);
    try {
      setOutcome(check_outcome(parse(Count, await commands.passwordCheck(password))));
    } catch (error) {
      setFailure(error);
    } finally {
      setPassword("");
      setBusy(false);
    }
  };

  return (
    <section className="lm-section lm-radar__panel" aria-labelledby="lm-radar-password">
      <h2 id="lm-radar-password">{texts.passwordHeading}</h2>
      <p className="lm-muted">{texts.passwordLead}</p>
      <form className="lm-row lm-radar__check" onSubmit={(event) => void submit(event)}>
        <PasswordField
          className="lm-grow"
          label={texts.passwordField}
          autoComplete="off"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        <Button type="submit" variant="primary" disabled={password === ""} loading={busy}>
          {texts.check}
        </Button>
      </form>
      {outcome !== null && (
        <p role="status" className={`lm-radar__outcome lm-radar__outcome--${outcome.kind === "found" ? "attention" : "verified"}`}>
          {outcome.text}
        </p>
      )}
      {failure !== null && <InlineError>{error_text(failure)}</InlineError>}
    </section>
  );
}
