SELECT :id, ':x' -- :y
/* /* :z */ :w */ $$ :q $$ E'\' :e' :last::int