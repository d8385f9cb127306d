// The Account tab: sign out, change the password, export the data, delete the account.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { type FormEvent, useState } from "react";

import { commands } from "../../commands";
import { call_route_ui } from "../../contract/call";
import { routes } from "../../contract/routes";
import { reset_to_signed_out, use_auth_status } from "../../frame/auth";
import { error_text } from "../../ui/base/error_text";
import { STORAGE_KEYS, storage_remove } from "../../frame/storage";
import { Button, InlineError, PasswordField, TextField } from "../../ui";
import { build_export, export_text } from "./data_export";
import { texts } from "./texts";
import { app_info, read_route, use_two_factor } from "./use_account";
import { delete_ready } from "./view_model";

function AccountSection() {
  const client = useQueryClient();
  const email = use_auth_status().data?.email;
  // Signing out ends in the sign-in screen only when this PC's session is really gone: a failure
  // means the stored session may still be there, and the screen says so instead of pretending.
  const signOut = useMutation({
    mutationFn: commands.authLogout,
    onSuccess: () => reset_to_signed_out(client),
  });
  return (
    <section className="lm-settings__card" aria-labelledby="lm-settings-account">
      <h2 id="lm-settings-account">{texts.account}</h2>
      <p>
        <span className="lm-muted">{texts.signedInAs} </span>
        <span className="lm-settings__email">{email ?? ""}</span>
      </p>
      <div className="lm-row">
        <Button variant="ghost" loading={signOut.isPending} onClick={() => signOut.mutate()}>
          {texts.signOut}
        </Button>
      </div>
      {signOut.isError && <InlineError>{error_text(signOut.error)}</InlineError>}
    </section>
  );
}

function PasswordSection() {
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const change = useMutation({
    mutationFn: () =>
      call_route_ui(routes["auth.password.change"], { body: { currentPassword: current, newPassword: next } }),
    onSuccess: () => {
      setCurrent("");
      setNext("");
    },
  });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (current !== "" && next !== "") change.mutate();
  };
  return (
    <section className="lm-settings__card" aria-labelledby="lm-settings-password">
      <h2 id="lm-settings-password">{texts.password}</h2>
      <form className="lm-stack" onSubmit={submit}>
        <PasswordField
          label={texts.currentPassword}
          autoComplete="current-password"
          value={current}
          onChange={(e) => setCurrent(e.target.value)}
        />
        <PasswordField
          label={texts.newPassword}
          autoComplete="new-password"
          hint={texts.newPasswordHint}
          value={next}
          onChange={(e) => setNext(e.target.value)}
        />
        <div className="lm-row">
          <Button type="submit" disabled={current === "" || next === ""} loading={change.isPending}>
            {texts.changePassword}
          </Button>
        </div>
        {change.isSuccess && current === "" && next === "" && (
          <p className="lm-settings__done" role="status">
            {texts.passwordChanged}
          </p>
        )}
        {change.isError && <InlineError>{error_text(change.error)}</InlineError>}
      </form>
    </section>
  );
}

function DataSection() {
  const client = useQueryClient();
  const exporting = useMutation({
    mutationFn: async () => {
      const info = await app_info(client);
      const exported = await build_export({ read: read_route, appVersion: info.version });
      return commands.saveText("data-export", export_text(exported));
    },
  });
  return (
    <section className="lm-settings__card" aria-labelledby="lm-settings-data">
      <h2 id="lm-settings-data">{texts.yourData}</h2>
      <p className="lm-muted">{texts.yourDataText}</p>
      <div className="lm-row">
        <Button loading={exporting.isPending} onClick={() => exporting.mutate()}>
          {texts.exportData}
        </Button>
        {exporting.isSuccess && exporting.data !== null && (
          <span className="lm-settings__done" role="status">
            {texts.saved}
          </span>
        )}
      </div>
      {exporting.isError && <InlineError>{error_text(exporting.error)}</InlineError>}
    </section>
  );
}

function DeleteForm({ onCancel }: { onCancel: () => void }) {
  const client = useQueryClient();
  const twoStep = use_two_factor().data?.enabled === true;
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const remove = useMutation({
    mutationFn: async () => {
      const body = twoStep ? { password, code: code.trim() } : { password };
      await call_route_ui(routes["users.delete"], { body });
      // The account is gone; what this PC kept of it goes too, as far as it can.
      await commands.clearThisPc().catch(() => undefined);
    },
    onSuccess: () => {
      storage_remove(STORAGE_KEYS.lastEmail);
      reset_to_signed_out(client);
    },
  });
  return (
    <form
      className="lm-stack lm-settings__danger-zone"
      onSubmit={(event) => {
        event.preventDefault();
        if (delete_ready(password, code, twoStep)) remove.mutate();
      }}
    >
      <p>{texts.deleteWarning}</p>
      <PasswordField
        label={texts.yourPassword}
        autoComplete="current-password"
        value={password}
        onChange={(e) => setPassword(e.target.value)}
      />
      {twoStep && (
        <TextField
          label={texts.codeOrBackup}
          autoComplete="one-time-code"
          maxLength={16}
          value={code}
          onChange={(e) => setCode(e.target.value)}
        />
      )}
      <div className="lm-row">
        <Button type="submit" variant="danger" disabled={!delete_ready(password, code, twoStep)} loading={remove.isPending}>
          {texts.deleteForGood}
        </Button>
        <Button variant="ghost" onClick={onCancel}>
          {texts.cancel}
        </Button>
      </div>
      {remove.isError && <InlineError>{error_text(remove.error)}</InlineError>}
    </form>
  );
}

function DeleteSection() {
  const [open, setOpen] = useState(false);
  return (
    <section className="lm-settings__card" aria-labelledby="lm-settings-delete">
      <h2 id="lm-settings-delete">{texts.deleteAccount}</h2>
      <p className="lm-muted">{texts.deleteText}</p>
      {open ? (
        <DeleteForm onCancel={() => setOpen(false)} />
      ) : (
        <div className="lm-row">
          <Button variant="ghost" onClick={() => setOpen(true)}>
            {texts.deleteAccount}
          </Button>
        </div>
      )}
    </section>
  );
}

export function AccountTab() {
  return (
    <div className="lm-settings__grid">
      <div className="lm-settings__column">
        <AccountSection />
        <PasswordSection />
      </div>
      <div className="lm-settings__column">
        <DataSection />
        <DeleteSection />
      </div>
    </div>
  );
}
