import type { ComponentType, ReactElement, ReactNode, SVGProps } from 'react';
import {
  ArrowDown,
  ArrowLeft,
  ArrowLeftRight,
  ArrowUp,
  ArrowUpRight,
  BadgePercent,
  Barcode,
  BookOpen,
  Boxes,
  Building,
  Calendar,
  ChartColumn,
  Check,
  ChevronDown,
  ChevronLeft,
  ChevronRight,
  ChevronUp,
  CircleAlert,
  CircleCheck,
  CircleHelp,
  Cloud,
  CloudUpload,
  Columns3,
  Copy,
  Download,
  Ellipsis,
  Expand,
  Eye,
  EyeOff,
  FileSpreadsheet,
  FileText,
  HardDrive,
  History,
  Image,
  Info,
  Keyboard,
  KeyRound,
  LayoutDashboard,
  Link2,
  LoaderCircle,
  Lock,
  LogOut,
  MapPin,
  Minus,
  PackageX,
  PanelLeftClose,
  PanelLeftOpen,
  Pause,
  Pencil,
  Printer,
  QrCode,
  ReceiptText,
  RefreshCw,
  ScanBarcode,
  Search,
  Settings,
  ShoppingBag,
  ShoppingCart,
  SlidersHorizontal,
  SlidersVertical,
  Store,
  Tags,
  Timer,
  Trash2,
  TriangleAlert,
  Upload,
  UserRound,
  Users,
  Wallet,
  WifiOff,
  X,
} from 'lucide-react';

export interface IconProps {
  size?: number;
  className?: string;
  color?: string;
  strokeWidth?: number;
  style?: React.CSSProperties;
}

type Drawn = (props: IconProps) => ReactElement;

function svgProps(size: number, props: IconProps): SVGProps<SVGSVGElement> {
  return {
    width: size,
    height: size,
    viewBox: '0 0 24 24',
    fill: 'none',
    stroke: props.color ?? 'currentColor',
    strokeWidth: props.strokeWidth ?? 2,
    strokeLinecap: 'round',
    strokeLinejoin: 'round',
    className: props.className,
    style: props.style,
    'aria-hidden': true,
    focusable: false,
  };
}

// Drawn the same way as the library's icons, so the two sit together unnoticed.
function draw(body: ReactNode, extra?: SVGProps<SVGSVGElement>): Drawn {
  return function DrawnIcon({ size = 16, ...p }: IconProps) {
    return (
      <svg {...svgProps(size, p)} {...extra}>
        {body}
      </svg>
    );
  };
}

// The few icons the application draws itself.
const drawn: Record<string, Drawn> = {
  Backspace: draw(
    <>
      <path d="M9 5h10a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H9l-6-7 6-7Z" />
      <path d="m17 9.5-5 5M12 9.5l5 5" />
    </>,
  ),
  LockTill: draw(
    <>
      <rect x="4" y="11" width="16" height="10" rx="2" />
      <path d="M8 11V8a4 4 0 0 1 8 0v3" />
      <path d="M12 15v2" />
    </>,
  ),
  Orders: draw(
    <>
      <path d="M6 3h12l1 4H5l1-4Z" />
      <path d="M5 7h14v12a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V7Z" />
      <path d="M9 11h6M9 15h4" />
    </>,
  ),
  Analytics: draw(
    <>
      <path d="M3 3v18h18" />
      <path d="m7 15 4-4 3 3 5-6" />
    </>,
  ),
  UserGroup: draw(
    <>
      <circle cx="9" cy="8" r="3.5" />
      <path d="M2.5 20a6.5 6.5 0 0 1 13 0" />
      <path d="M16 4.5a3.5 3.5 0 0 1 0 7M18 14.5a6.5 6.5 0 0 1 3.5 5.5" />
    </>,
  ),
  UserSwitch: draw(
    <>
      <circle cx="10" cy="8" r="3.5" />
      <path d="M3.5 20a6.5 6.5 0 0 1 10-5.5" />
      <path d="M16 14h6l-2-2M22 18h-6l2 2" />
    </>,
  ),
  NoEntry: draw(
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M7.5 12h9" />
    </>,
  ),
  UnfoldMore: draw(<path d="m7 9 5-5 5 5M7 15l5 5 5-5" />),
  Plus: draw(<path d="M12 5v14M5 12h14" />, { strokeLinecap: 'square', shapeRendering: 'crispEdges' }),
};

type Lucide = ComponentType<{ size?: number; className?: string; color?: string; strokeWidth?: number; style?: React.CSSProperties; 'aria-hidden'?: boolean }>;

const library = {
  AlertTriangle: TriangleAlert,
  ArrowDown,
  ArrowLeft,
  ArrowLeftRight,
  ArrowUp,
  ArrowUpRight,
  BadgePercent,
  BarChart3: ChartColumn,
  Barcode,
  BookOpen,
  Boxes,
  Building,
  Calendar,
  Check,
  CheckCircle2: CircleCheck,
  ChevronDown,
  ChevronUp,
  ChevronLeft,
  ChevronRight,
  CircleAlert,
  Cloud,
  Columns3,
  Copy,
  Download,
  Expand,
  FileSpreadsheet,
  FileText,
  HardDrive,
  Help: CircleHelp,
  History,
  Image,
  Info,
  Keyboard,
  KeyRound,
  LayoutDashboard,
  Link2,
  Loader2: LoaderCircle,
  Lock,
  LogOut,
  MapPin,
  Minus,
  MoreHorizontal: Ellipsis,
  PackageX,
  PanelLeftClose,
  PanelLeftOpen,
  Pause,
  Pencil,
  Printer,
  QrCode,
  ReceiptText,
  RefreshCw,
  ScanBarcode,
  Search,
  Settings,
  ShoppingBag,
  ShoppingCart,
  Sliders: SlidersVertical,
  SlidersHorizontal,
  Store,
  Tags,
  Timer,
  Trash2,
  Upload,
  UploadCloud: CloudUpload,
  UserRound,
  Users,
  Eye,
  EyeOff,
  Wallet,
  WifiOff,
  X,
} satisfies Record<string, Lucide>;

export type IconName = keyof typeof library | keyof typeof drawn;

export const iconNames: IconName[] = [...Object.keys(library), ...Object.keys(drawn)] as IconName[];

/** An icon by its display name, always hidden from assistive technology (its button carries the words). */
export function Icon({ name, size = 16, ...rest }: IconProps & { name: IconName }): ReactElement | null {
  const own = drawn[name];
  if (own) return own({ size, ...rest });
  const Lib = (library as Record<string, Lucide>)[name];
  if (!Lib) return null;
  return <Lib size={size} aria-hidden {...rest} />;
}

/** Icons as components, for props that take a component: `icons.Plus`. */
export const icons = Object.fromEntries(
  iconNames.map((name) => {
    const C = (props: IconProps) => <Icon name={name} {...props} />;
    C.displayName = name;
    return [name, C];
  }),
) as Record<IconName, (props: IconProps) => ReactElement | null>;

/** A prop that takes an icon: its display name or an element drawn by the caller. */
export type IconLike = IconName | ReactElement;

export function renderIcon(icon: IconLike | undefined, size: number): ReactElement | null {
  if (!icon) return null;
  if (typeof icon === 'string') return <Icon name={icon} size={size} />;
  return icon;
}
