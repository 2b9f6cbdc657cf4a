import { useEffect, useState } from "react";

// The window's inner width, kept current as the window is resized. Pages switch between their
// wide and narrow layouts on it.
export function useWindowWidth(): number {
  const [width, setWidth] = useState(window.innerWidth);
  useEffect(() => {
    const resized = () => setWidth(window.innerWidth);
    window.addEventListener("resize", resized);
    return () => window.removeEventListener("resize", resized);
  }, []);
  return width;
}
