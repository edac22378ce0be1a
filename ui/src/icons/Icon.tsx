// The page's glyphs: icon definitions from the solid and regular free sets,
// drawn as inline SVG. Only the definitions named here end up in the bundle
// and no icon is ever fetched.
import {
  faCaretRight,
  faCheck,
  faChevronDown,
  faChevronRight,
  faCircle,
  faCircleCheck,
  faClock,
  faCrown,
  faDownload,
  faGaugeHigh,
  faGear,
  faGlobe,
  faHourglassHalf,
  faLaptop,
  faList,
  faLock,
  faMinus,
  faPlaneDeparture,
  faRobot,
  faRotateRight,
  faShuffle,
  faSpinner,
  faUpload,
  faWandMagicSparkles,
  faXmark,
} from "@fortawesome/free-solid-svg-icons";
import {
  faCircle as faCircleRegular,
  faCircleQuestion as faCircleQuestionRegular,
  faSquare as faSquareRegular,
} from "@fortawesome/free-regular-svg-icons";
import type { IconDefinition } from "@fortawesome/free-solid-svg-icons";

// Every icon name the page uses; all solid except "fa-circle-question".
export const iconRegistry = {
  "fa-caret-right": faCaretRight,
  "fa-check": faCheck,
  "fa-chevron-down": faChevronDown,
  "fa-chevron-right": faChevronRight,
  "fa-circle": faCircle,
  "fa-circle-check": faCircleCheck,
  "fa-circle-question": faCircleQuestionRegular,
  "fa-clock": faClock,
  "fa-crown": faCrown,
  "fa-download": faDownload,
  "fa-gauge-high": faGaugeHigh,
  "fa-gear": faGear,
  "fa-globe": faGlobe,
  "fa-hourglass-half": faHourglassHalf,
  "fa-laptop": faLaptop,
  "fa-list": faList,
  "fa-lock": faLock,
  "fa-minus": faMinus,
  "fa-plane-departure": faPlaneDeparture,
  "fa-robot": faRobot,
  "fa-rotate-right": faRotateRight,
  "fa-shuffle": faShuffle,
  "fa-spinner": faSpinner,
  "fa-upload": faUpload,
  "fa-wand-magic-sparkles": faWandMagicSparkles,
  "fa-xmark": faXmark,
} as const satisfies Record<string, IconDefinition>;

export type IconName = keyof typeof iconRegistry;

// Outlined glyphs that only `regular` reaches.
const regularOnly: Record<string, IconDefinition> = {
  "fa-circle": faCircleRegular,
  "fa-square": faSquareRegular,
};

const fallbackGlyph: IconDefinition = faCircle;

// The glyph for a name: the outlined circle and square when `regular` asks
// for them, otherwise the registry's, and the solid circle for any other name.
export function resolveIcon(name: string, regular = false): IconDefinition {
  if (regular && Object.hasOwn(regularOnly, name)) {
    return regularOnly[name]!;
  }
  return Object.hasOwn(iconRegistry, name) ? iconRegistry[name as IconName] : fallbackGlyph;
}

export interface IconProps {
  // An icon name, optionally followed by class names and "fa-spin".
  name: string;
  regular?: boolean;
}

// Turns continuously (the keyframes are the stylesheet's); given inline
// because "fa-spin" is not passed on as a class.
const spinning = { animation: "ui-spin 2s linear infinite" } as const;

export function Icon({ name, regular = false }: IconProps) {
  const [iconName = "", ...rest] = name.split(" ").filter((word) => word !== "");
  const spin = iconName === "fa-spin" || rest.includes("fa-spin");
  const classes = rest.filter((word) => word !== "fa-spin").join(" ");
  const [width, height, , , pathData] = resolveIcon(iconName, regular).icon;
  const paths = Array.isArray(pathData) ? pathData : [pathData];
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      viewBox={`0 0 ${width} ${height}`}
      className={classes === "" ? undefined : classes}
      style={spin ? spinning : undefined}
      aria-hidden="true"
      focusable="false"
    >
      {paths.map((d) => (
        <path key={d} fill="currentColor" d={d} />
      ))}
    </svg>
  );
}
