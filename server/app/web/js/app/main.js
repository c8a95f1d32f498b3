// Start-up of the status page: two data sources, the band, the strip and the item view.
define(['jquery', 'app/DataFetcher', 'app/ServerStatusView', 'app/ItemsStatusView', 'app/ItemView'],
       function ($, DataFetcher, ServerStatusView, ItemsStatusView, ItemView) {
  $(function () {
    var server = new DataFetcher('/ui/Server', 1000, 500);
    var items = new DataFetcher('/ui/Items', 1000, 500);
    new ServerStatusView('server-status', server);
    var strip = new ItemsStatusView('items-status', items, 'Items');
    var view = new ItemView('item-view', items, 'Items');
    strip.subscribe('item selected', function (key, item) {
      view.setSelectedItem(key, item);
    });
    server.start();
    items.start();
    setInterval(function () {
      q7CallHost('HeartBeat');
    }, 1000);
    $('.q7-add-item').on('click', function () {
      q7CallHost('ShowAddItemDlg');
    });
  });
});
