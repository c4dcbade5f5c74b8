// The kit: everything visual that screens are drawn with. Screens import from here only.
import './global.css';
import { installTheme } from './theme';

installTheme();

export { theme, vars, themeCss, themeVariables, installTheme, type Theme } from './theme';
export { cx } from './cx';
export {
  formatMoney,
  clip,
  formatCount,
  formatDate,
  formatDateTime,
  formatTime,
  formatAsOf,
  readDate,
  monthShort,
  initials,
  avatarInitials,
  humanize,
  formatPhone,
  shortRef,
  zoneOffset,
  sizeMb,
  imageSrc,
  downloadBlob,
  downloadCsv,
  downloadImage,
  pictureFileName,
  pictureHref,
  numberFormat,
  type MoneyInput,
} from './format';
export { Icon, icons, iconNames, renderIcon, type IconName, type IconLike, type IconProps } from './icons';
export { Spinner, type SpinnerProps } from './Spinner';
export {
  Button,
  IconButton,
  StepButton,
  buttonClass,
  type ButtonProps,
  type ButtonVariant,
  type ButtonTone,
  type ButtonSize,
  type IconButtonProps,
  type StepButtonProps,
} from './Button';
export {
  Field,
  FieldLabel,
  FieldHint,
  FieldError,
  TextField,
  SearchField,
  NumberField,
  TextArea,
  SelectField,
  PasswordField,
  DateInput,
  formatDay,
  Checkbox,
  Switch,
  type FieldProps,
  type FieldSize,
  type TextFieldProps,
  type NumberFieldProps,
  type TextAreaProps,
  type SelectFieldProps,
  type DateInputProps,
  type SelectOption,
  type PasswordFieldProps,
  type CheckboxProps,
  type SwitchProps,
} from './Field';
export { MoneyField, CountField, numberProblem, type NumberInputProps } from './NumberFields';
export { Tooltip, TooltipProvider, type TooltipProps } from './Tooltip';
export { Dialog, ModalBody, type DialogProps } from './Dialog';
export { WindowCover, type WindowCoverProps } from './WindowCover';
export { pushModal, pushLayer, focusInto, focusablesIn, openModalCount, isTopModal, inOpenLayer, type ModalEntry } from './modalStack';
export { ToastProvider, ToastLane, useToast, showToast, dismissToast, clearToasts, type ToastApi } from './Toast';
export { toastDuration, toastId, createToastQueue, type ToastType, type ToastQueue, type ToastSink, type ToastRequest } from './toastQueue';
export { ScrollArea, type ScrollAreaProps } from './ScrollArea';
export {
  CardSection,
  EmptyBlock,
  LoadErrorBlock,
  PageActions,
  PageActionButton,
  PageActionLink,
  NewSaleLink,
  StatusBadge,
  Notice,
  type CardSectionProps,
  type EmptyBlockProps,
  type LoadErrorBlockProps,
  type PageActionButtonProps,
  type PageActionLinkProps,
  type StatusBadgeProps,
  type NoticeProps,
} from './Blocks';
export { statusTone, resolveTone, toneColors, type Tone, type ToneAlias, type StatusTone } from './tones';
export {
  StepScreen,
  StepTitle,
  StepLead,
  StepNote,
  StepStack,
  StepForm,
  StepFooter,
  StepNotice,
  ChoiceCard,
  NumberedList,
  LoadingScreen,
  type StepScreenProps,
  type ChoiceCardProps,
} from './StepScreen';
export {
  Menu,
  MenuTriggerButton,
  MenuItem,
  MenuSub,
  MenuRadioGroup,
  MenuRadioItem,
  MenuCheckItem,
  MenuLabel,
  MenuSeparator,
  type MenuProps,
  type MenuTriggerButtonProps,
  type MenuItemProps,
  type MenuSubProps,
  type MenuRadioItemProps,
  type MenuCheckItemProps,
} from './Menu';
export {
  DataTable,
  ListToolbar,
  ToolButton,
  FilterMenu,
  ViewMenu,
  FiltersMenu,
  ColumnsMenu,
  pagerText,
  type Column,
  type SortState,
  type DataTableProps,
  type ListToolbarProps,
  type ToolButtonProps,
  type MenuOption,
  type FilterMenuProps,
  type ViewMenuProps,
  type FilterSpec,
  type ColumnsMenuProps,
} from './Table';
export {
  SettingsPage,
  SettingsSection,
  SettingRow,
  SettingsList,
  ListRow,
  DetailGrid,
  DangerZone,
  SkeletonRows,
  SaveBar,
  type SettingsSectionProps,
  type SettingRowProps,
  type ListRowProps,
  type DetailItem,
  type DangerZoneProps,
  type SaveBarProps,
} from './Settings';
export {
  normalize,
  slug,
  pageMatches,
  spotsFor,
  spotLink,
  PAGE_WORDS,
  SETTINGS_SPOTS,
  type SettingsSpot,
  type SearchablePage,
  type SearchMode,
} from './search';
export {
  Key,
  KeyCap,
  HintBar,
  ShortcutsList,
  ShortcutsDialog,
  TILL_SHORTCUTS,
  ANYWHERE_SHORTCUTS,
  type KeyCapProps,
  type ShortcutRow,
} from './Keys';
export { CrashScreen, type CrashScreenProps } from './CrashScreen';
export { BusinessLogo, type BusinessLogoProps } from './BusinessLogo';
export {
  uploadPhoto,
  addPhoto,
  addLocalLogo,
  photoProblem,
  photoErrorText,
  readAsDataUrl,
  PHOTO_LIMIT,
  DATA_ADDRESS_LIMIT,
  LOCAL_LOGO_LIMIT,
  UPLOAD_FOLDER,
  type PhotoUploader,
  type UploadedPhoto,
  type PhotoOutcome,
} from './photo';
export { PhotoDropZone, LogoField, usePicturePicker, useLocalLogoPicker, type PhotoDropZoneProps, type LogoFieldProps, type PickerHandle } from './Photo';
export { Popover, Calendar, type PopoverProps, type DateRange, type Matcher } from './Popover';
export { PeriodPicker, type PeriodPickerProps, type PeriodPreset } from './PeriodPicker';
export { TabBar, TabPanel, type TabBarProps, type TabItem } from './Tabs';
export { LoadingFigures, StatusNote, ProgressBar, copyText } from './Widgets';
export { OptionGroup, type OptionGroupProps, type OptionGroupOption } from './OptionGroup';
export { CopyValueButton, shortValue, type CopyValueButtonProps } from './CopyValue';
export { useCsvSave, DownloadCsvButton, type SaveFileText, type DownloadCsvButtonProps } from './csvSave';
export { QrCode, qrCodePng, QR_PNG_SIZE, QR_PNG_MARGIN, type QrCodeProps } from './Qr';
export { SidePanel, type SidePanelProps } from './SidePanel';
export { useDebounced } from './useDebounced';
