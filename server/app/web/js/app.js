requirejs.config({
  baseUrl: '/js/lib',
  paths: {
    app: '../app',
    jquery: 'jquery-2.1.1.min',
    sly: 'sly.min',
    underscore: 'underscore-min',
    tinycolor: 'tinycolor'
  },
  shim: {
    sly: { deps: ['jquery'], exports: 'Sly' },
    'app/main': { deps: ['sly'] }
  }
});
requirejs(['app/main']);
