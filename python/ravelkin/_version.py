"""The version of the package, which is that of the library it carries (the build writes it
from the project's version; a test holds this copy to the library's)."""

__version__ = "0.1.0"
