import { Body } from "./body";
import { InterfaceSizeApplier, MotionApplier } from "./settings";
import { TitleBar } from "./title_bar";

export function App() {
  return (
    <>
      <MotionApplier />
      <InterfaceSizeApplier />
      <div className="lm-window">
        <TitleBar />
        <Body />
      </div>
    </>
  );
}
