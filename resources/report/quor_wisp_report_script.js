/* Renders the report from the globals `title` and `data` with text nodes
 * only: nothing from the data is ever parsed as markup. */
(function () {
    "use strict";

    function element(name, text) {
        var node = document.createElement(name);
        if (text !== undefined) {
            node.textContent = text;
        }
        return node;
    }

    function cellText(value) {
        if (value === null || value === undefined) {
            return "";
        }
        if (typeof value === "object") {
            return JSON.stringify(value);
        }
        return String(value);
    }

    function isRowList(value) {
        if (!Array.isArray(value) || value.length === 0) {
            return false;
        }
        for (var i = 0; i < value.length; i++) {
            if (value[i] === null || typeof value[i] !== "object" || Array.isArray(value[i])) {
                return false;
            }
        }
        return true;
    }

    function renderRows(rows, parent) {
        var columns = [];
        rows.forEach(function (row) {
            Object.keys(row).forEach(function (key) {
                if (columns.indexOf(key) < 0) {
                    columns.push(key);
                }
            });
        });
        var table = element("table");
        var head = element("tr");
        columns.forEach(function (key) {
            head.appendChild(element("th", key));
        });
        table.appendChild(head);
        rows.forEach(function (row) {
            var line = element("tr");
            columns.forEach(function (key) {
                line.appendChild(element("td", cellText(row[key])));
            });
            table.appendChild(line);
        });
        parent.appendChild(table);
    }

    function render(value, parent) {
        if (isRowList(value)) {
            renderRows(value, parent);
        } else if (Array.isArray(value)) {
            if (value.length === 0) {
                parent.appendChild(element("div", "(empty)")).className = "empty";
            }
            value.forEach(function (item) {
                render(item, parent);
            });
        } else if (value !== null && typeof value === "object") {
            Object.keys(value).forEach(function (key) {
                parent.appendChild(element("h2", key));
                render(value[key], parent);
            });
        } else {
            parent.appendChild(element("div", cellText(value)));
        }
    }

    var heading = typeof title === "string" ? title : "";
    document.title = heading;
    document.getElementById("report-title").textContent = heading;
    render(typeof data === "undefined" ? null : data,
           document.getElementById("report-content"));
})();
