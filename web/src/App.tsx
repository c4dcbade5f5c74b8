export function App() {
  return <h1>Vorna Desktop</h1>;
}
