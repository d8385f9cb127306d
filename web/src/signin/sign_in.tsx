export function SignIn() {
  return (
    <main className="lm-signin">
      <h1>Sign in</h1>
    </main>
  );
}
