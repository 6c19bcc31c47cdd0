"""Reading a raised error whole."""


def chain_text(error):
    """The error's text and its causes', as a build failure keeps the node's own error as its
    cause."""
    texts = []
    while error is not None:
        texts.append(str(error))
        error = error.__cause__
    return " <- ".join(texts)
