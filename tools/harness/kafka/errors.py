"""The one error type of the launcher."""


class LauncherError(Exception):
    """A step of the launcher failed; the text says which and where its logs are. `status` is
    the exit status the command line ends with; `shown` tells that the details were already
    written to standard error (the command line then adds no line of its own)."""

    def __init__(self, text, status=1, shown=False):
        super().__init__(text)
        self.status = status
        self.shown = shown
