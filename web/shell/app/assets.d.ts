// True only in the bundle the browser flows run (never in the product's build).
declare const __VORNA_TEST_BUILD__: boolean;
