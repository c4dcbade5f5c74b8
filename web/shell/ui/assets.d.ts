declare module '*.module.css' {
  const classes: Readonly<Record<string, string>>;
  export default classes;
}

declare module '*.css';

// A bundled file's address, as the build serves it.
declare module '*?url' {
  const url: string;
  export default url;
}
