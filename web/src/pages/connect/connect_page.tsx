// "/connect": the setup hub with a first-level heading. The hub itself is shared with the
// overview, which shows it while the user has no account at all.
import { SetupHub } from "../../frame/setup_hub";

export function ConnectPage() {
  return (
    <div className="lm-page">
      <SetupHub level={1} />
    </div>
  );
}
